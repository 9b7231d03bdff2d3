#!/usr/bin/env python3
"""Reads a Standard MIDI File with mido and prints what the tests check, as JSON:
the file's type and division, its tempo, and every note with its ticks and
its times in seconds as mido computes them from the tempo."""
import json
import sys

import mido


def main(path):
    mid = mido.MidiFile(path)
    tempo = None
    notes = []
    sounding = {}
    end_tick = None
    names = []
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == 'set_tempo':
                tempo = msg.tempo
            elif msg.type == 'track_name':
                names.append(msg.name)
            elif msg.type == 'note_on' and msg.velocity > 0:
                if msg.note in sounding:
                    raise SystemExit('note %d starts again before it ended' % msg.note)
                sounding[msg.note] = (tick, msg.velocity, msg.channel)
            elif msg.type in ('note_off', 'note_on'):
                on, velocity, channel = sounding.pop(msg.note)
                notes.append({'key': msg.note, 'on_tick': on, 'off_tick': tick,
                              'velocity': velocity, 'channel': channel})
            elif msg.type == 'end_of_track':
                end_tick = tick
    if sounding:
        raise SystemExit('notes left sounding: %s' % sorted(sounding))
    for n in notes:
        n['on_seconds'] = mido.tick2second(n['on_tick'], mid.ticks_per_beat, tempo)
        n['off_seconds'] = mido.tick2second(n['off_tick'], mid.ticks_per_beat, tempo)
    json.dump({'type': mid.type, 'tracks': len(mid.tracks), 'ticks_per_beat': mid.ticks_per_beat,
               'tempo': tempo, 'names': names, 'end_tick': end_tick, 'notes': notes}, sys.stdout)


if __name__ == '__main__':
    main(sys.argv[1])
