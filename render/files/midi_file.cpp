#include "render/files/midi_file.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace modhost {

namespace {

constexpr int32_t kFallbackDivision = 960;
constexpr int32_t kMaxDivision = 32767;
constexpr int64_t kMaxTempo = 0xFFFFFF;
constexpr int64_t kMaxDelta = 0x0FFFFFFF; // the most a variable-length delta holds

class Bytes {
public:
    void byte(int v) { out_.push_back(static_cast<char>(v & 0xFF)); }
    void word16(int v) {
        byte(v >> 8);
        byte(v);
    }
    void word32(int64_t v) {
        word16(static_cast<int>(v >> 16));
        word16(static_cast<int>(v));
    }
    void quantity(int64_t v) { // variable length, 7 bits a byte, high bit = more
        int shift = 21;
        while (shift > 0 && (v >> shift) == 0) shift -= 7;
        for (; shift > 0; shift -= 7) byte(static_cast<int>(((v >> shift) & 0x7F) | 0x80));
        byte(static_cast<int>(v & 0x7F));
    }
    void text(const std::string& t) { out_ += t; }
    const std::string& str() const { return out_; }
    size_t size() const { return out_.size(); }

private:
    std::string out_;
};

// Events of the track in ticks, written with their deltas.
class Track {
public:
    // A meta event: FF, its type, the length of its data and the data.
    void meta(int64_t tick, int type, const std::string& data) {
        at(tick);
        metaBody(type, data);
    }
    // A channel event of two data bytes on channel 1.
    void channel(int64_t tick, int status, int data1, int data2) {
        at(tick);
        bytes_.byte(status);
        bytes_.byte(data1);
        bytes_.byte(data2);
    }
    const Bytes& bytes() const { return bytes_; }

private:
    void at(int64_t tick) {
        tick = std::max(tick, now_); // never back in time
        int64_t delta = tick - now_;
        // A gap longer than a delta can say is bridged by empty text events.
        while (delta > kMaxDelta) {
            bytes_.quantity(kMaxDelta);
            metaBody(0x01, "");
            delta -= kMaxDelta;
        }
        bytes_.quantity(delta);
        now_ = tick;
    }
    void metaBody(int type, const std::string& data) {
        bytes_.byte(0xFF);
        bytes_.byte(type);
        bytes_.quantity(static_cast<int64_t>(data.size()));
        bytes_.text(data);
    }

    Bytes bytes_;
    int64_t now_ = 0;
};

} // namespace

int64_t MidiTiming::tick(int64_t sample) const { return (2 * sample * num + den) / (2 * den); }

MidiTiming midiTiming(double tempoBpm, int32_t sampleRate) {
    MidiTiming t;
    t.microsPerQuarter = static_cast<int32_t>(std::clamp<int64_t>(std::llround(60e6 / tempoBpm), 1, kMaxTempo));
    const int64_t rateTimesTempo = static_cast<int64_t>(sampleRate) * t.microsPerQuarter;
    // Samples per quarter note = rate x microsPerQuarter / 1e6.
    if (rateTimesTempo % 1000000 == 0 && rateTimesTempo / 1000000 <= kMaxDivision) {
        t.ticksPerQuarter = static_cast<int32_t>(rateTimesTempo / 1000000);
    } else {
        t.ticksPerQuarter = kFallbackDivision;
    }
    t.num = static_cast<int64_t>(t.ticksPerQuarter) * 1000000;
    t.den = rateTimesTempo;
    const int64_t g = std::gcd(t.num, t.den);
    t.num /= g;
    t.den /= g;
    return t;
}

std::vector<MidiNote> stepNotes(const std::vector<StepEvent>& events, int64_t endSample, int zeroNote) {
    std::vector<MidiNote> notes;
    for (size_t i = 0; i < events.size(); ++i) {
        const int64_t on = events[i].sample;
        const int64_t off = i + 1 < events.size() ? events[i + 1].sample : endSample;
        const std::optional<int> key = noteNumber(events[i].output, zeroNote);
        if (key && off > on) notes.push_back({on, off, *key});
    }
    return notes;
}

std::string standardMidiFile(const MidiTiming& timing, const std::vector<MidiNote>& notes, int64_t endSample,
                             const std::string& trackName) {
    Track track;
    track.meta(0, 0x03, trackName);
    const int32_t tempo = timing.microsPerQuarter;
    track.meta(
        0, 0x51,
        {static_cast<char>(tempo >> 16 & 0xFF), static_cast<char>(tempo >> 8 & 0xFF), static_cast<char>(tempo & 0xFF)});
    // 4/4, 24 clocks per click, 8 thirty-seconds per quarter
    track.meta(0, 0x58, {4, 2, 24, 8});

    // Notes do not overlap, so at any tick at most one note ends before the
    // next begins: each note's on, then its off, in order.
    int64_t last = 0;
    for (const MidiNote& n : notes) {
        const int64_t on = timing.tick(n.on);
        const int64_t off = timing.tick(n.off);
        if (off <= on) continue;
        track.channel(on, 0x90, n.key, kStepVelocity);
        track.channel(off, 0x80, n.key, 64);
        last = off;
    }
    track.meta(std::max(last, timing.tick(endSample)), 0x2F, ""); // end of track

    Bytes file;
    file.text("MThd");
    file.word32(6);
    file.word16(0); // format 0
    file.word16(1); // one track
    file.word16(timing.ticksPerQuarter);
    file.text("MTrk");
    file.word32(static_cast<int64_t>(track.bytes().size()));
    return file.str() + track.bytes().str();
}

} // namespace modhost
