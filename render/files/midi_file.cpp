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
    // The bytes so far, and none left.
    std::string take() { return std::move(out_); }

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
    Bytes& bytes() { return bytes_; }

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

std::optional<MidiNote> stepNote(const StepEvent& event, int64_t off, int zeroNote) {
    const std::optional<int> key = noteNumber(event.output, zeroNote);
    if (!key || off <= event.sample) return std::nullopt;
    return MidiNote{event.sample, off, *key};
}

std::vector<MidiNote> stepNotes(const std::vector<StepEvent>& events, int64_t endSample, int zeroNote) {
    std::vector<MidiNote> notes;
    for (size_t i = 0; i < events.size(); ++i)
        if (const auto note = stepNote(events[i], i + 1 < events.size() ? events[i + 1].sample : endSample, zeroNote))
            notes.push_back(*note);
    return notes;
}

struct MidiFileWriter::Parts {
    Track track;
    int64_t trackBytes = 0; // taken so far
    int64_t last = 0;       // the last note's off, in ticks
};

MidiFileWriter::MidiFileWriter(const MidiTiming& timing, const std::string& trackName)
    : timing_(timing), parts_(std::make_unique<Parts>()) {
    Bytes file;
    file.text("MThd");
    file.word32(6);
    file.word16(0); // format 0
    file.word16(1); // one track
    file.word16(timing.ticksPerQuarter);
    file.text("MTrk");
    file.word32(0); // the track's length, known at the end
    head_ = file.take();
    Track& track = parts_->track;
    track.meta(0, 0x03, trackName);
    const int32_t tempo = timing.microsPerQuarter;
    track.meta(
        0, 0x51,
        {static_cast<char>(tempo >> 16 & 0xFF), static_cast<char>(tempo >> 8 & 0xFF), static_cast<char>(tempo & 0xFF)});
    // 4/4, 24 clocks per click, 8 thirty-seconds per quarter
    track.meta(0, 0x58, {4, 2, 24, 8});
}

MidiFileWriter::~MidiFileWriter() = default;

// Notes do not overlap, so at any tick at most one note ends before the
// next begins: each note's on, then its off, in order.
void MidiFileWriter::note(const MidiNote& n) {
    const int64_t on = timing_.tick(n.on);
    const int64_t off = timing_.tick(n.off);
    if (off <= on) return;
    parts_->track.channel(on, 0x90, n.key, kVelocity);
    parts_->track.channel(off, 0x80, n.key, 64);
    parts_->last = off;
}

void MidiFileWriter::finish(int64_t endSample) {
    parts_->track.meta(std::max(parts_->last, timing_.tick(endSample)), 0x2F, ""); // end of track
}

std::string MidiFileWriter::take() {
    std::string bytes = std::move(head_);
    head_.clear();
    std::string track = parts_->track.bytes().take();
    parts_->trackBytes += static_cast<int64_t>(track.size());
    return bytes + track;
}

std::string MidiFileWriter::trackLength() const {
    Bytes length;
    length.word32(parts_->trackBytes);
    return length.str();
}

std::string standardMidiFile(const MidiTiming& timing, const std::vector<MidiNote>& notes, int64_t endSample,
                             const std::string& trackName) {
    MidiFileWriter writer(timing, trackName);
    for (const MidiNote& n : notes) writer.note(n);
    writer.finish(endSample);
    std::string file = writer.take();
    file.replace(MidiFileWriter::kTrackLengthAt, 4, writer.trackLength());
    return file;
}

} // namespace modhost
