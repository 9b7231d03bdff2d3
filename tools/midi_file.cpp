#include "midi_file.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace modhost {

namespace {

constexpr int32_t kFallbackDivision = 960;
constexpr int32_t kMaxDivision = 32767;
constexpr int64_t kMaxTempo = 0xFFFFFF;
constexpr int64_t kMaxDelta = 0x0FFFFFFF; // the most a variable-length delta holds
constexpr uint8_t kVelocity = 100;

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
    void at(int64_t tick) {
        tick = std::max(tick, now_); // never back in time
        int64_t delta = tick - now_;
        // A gap longer than a delta can say is bridged by empty text events.
        while (delta > kMaxDelta) {
            bytes_.quantity(kMaxDelta);
            bytes_.byte(0xFF);
            bytes_.byte(0x01);
            bytes_.byte(0x00);
            delta -= kMaxDelta;
        }
        bytes_.quantity(delta);
        now_ = tick;
    }
    Bytes& bytes() { return bytes_; }

private:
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
    Bytes& b = track.bytes();
    track.at(0);
    b.byte(0xFF); // track name
    b.byte(0x03);
    b.quantity(static_cast<int64_t>(trackName.size()));
    b.text(trackName);
    track.at(0);
    b.byte(0xFF); // tempo
    b.byte(0x51);
    b.byte(0x03);
    b.byte(timing.microsPerQuarter >> 16);
    b.word16(timing.microsPerQuarter);
    track.at(0);
    b.byte(0xFF); // 4/4, 24 clocks per click, 8 thirty-seconds per quarter
    b.byte(0x58);
    b.byte(0x04);
    b.byte(4);
    b.byte(2);
    b.byte(24);
    b.byte(8);

    // Notes do not overlap, so at any tick at most one note ends before the
    // next begins: each note's on, then its off, in order.
    int64_t last = 0;
    for (const MidiNote& n : notes) {
        const int64_t on = timing.tick(n.on);
        const int64_t off = timing.tick(n.off);
        if (off <= on) continue;
        track.at(on);
        b.byte(0x90);
        b.byte(n.key);
        b.byte(kVelocity);
        track.at(off);
        b.byte(0x80);
        b.byte(n.key);
        b.byte(64);
        last = off;
    }
    track.at(std::max(last, timing.tick(endSample)));
    b.byte(0xFF); // end of track
    b.byte(0x2F);
    b.byte(0x00);

    Bytes file;
    file.text("MThd");
    file.word32(6);
    file.word16(0); // format 0
    file.word16(1); // one track
    file.word16(timing.ticksPerQuarter);
    file.text("MTrk");
    file.word32(static_cast<int64_t>(b.size()));
    return file.str() + b.str();
}

} // namespace modhost
