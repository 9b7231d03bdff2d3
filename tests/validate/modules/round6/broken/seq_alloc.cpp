// Pattern sequencer: a clock steps through a pattern of Length steps drawn
// from a fixed seed, so the same Length always plays the same tune.
#include <cstdint>
#include <new>
#include <vector>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kClock = 0, kLength, kOut };

// One sequencer instance. process watches the clock for rising edges, moves step_ through the
// first length entries of pattern_ and outputs the entry it stands on. grow fills the pattern;
// open rewinds the position without touching it.
class PatternSeq {
public:
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* clock = nullptr;
    int32_t length = 16;
    float* out = nullptr;

    // Fills the pattern up front for the default length, so pattern_ is not empty when process
    // first indexes it.
    PatternSeq() { grow(16); }

    // Forgetting the old clock level means a clock already high at the first sample counts as an
    // edge.
    void open() { step_ = 0; high_ = false; }

    void process(int offset, int count)
    {
        // Lengths of zero or less play as 1, which also keeps the modulo below from dividing by
        // zero.
        int n = length < 1 ? 1 : length;
        if (n > static_cast<int>(pattern_.size())) grow(n);
        // Needed when the length shrinks: at step 9 with a new length of 4, play restarts at step
        // 0.
        if (step_ >= n) step_ = 0;
        for (int i = offset; i < offset + count; ++i) {
            bool h = clock[i] > 0.1f;
            // The first entry sounds until the first edge. With n = 4 the edges then lead to 1, 2,
            // 3 and back to 0.
            if (h && !high_) step_ = (step_ + 1) % n;
            // Carried into the next call, so a pulse that spans two blocks advances one step.
            high_ = h;
            out[i] = pattern_[step_];
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kClock: d->variable = &clock; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "Clock"; d->defaultText = "0"; break;
        case kLength: d->variable = &length; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_INT; d->name = "Length"; d->defaultText = "16"; break;
        case kOut: d->variable = &out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Pitch"; d->defaultText = ""; break;
        default: return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    }

private:
    // Rebuilds the pattern from the start with n entries. As the seed is constant, entry i comes
    // out the same for every n, so growing leaves the existing entries unchanged.
    void grow(int n)
    {
        uint32_t s = 0x9E3779B9u;
        pattern_.resize(n);
        for (int i = 0; i < n; ++i) {
            // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on.
            s = s * 1103515245u + 12345u;
            // Picks a semitone from 0 to 24 out of the upper half of s. At 120 semitones per unit,
            // 12 gives 0.1 and 24 gives 0.2.
            pattern_[i] = static_cast<float>((s >> 16) % 25) / 120.0f;  // two octaves
        }
    }

    // Can be longer than length: process never shrinks it, it just uses fewer entries.
    std::vector<float> pattern_;
    int step_ = 0;
    bool high_ = false;
};

void SE_CALL seqProcess(SEModule_base* o, int offset, int count) { reinterpret_cast<PatternSeq*>(o)->process(offset, count); }
void SE_CALL seqEvent(SEModule_base*, HostEvent*) {}

int SE_CALL seqDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    auto* s = reinterpret_cast<PatternSeq*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN: s->open(); return 1;
    case SE_DISPATCH_CLOSE: delete s; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value); return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? s->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "tinytunes.patternseq";
    info->name = "Pattern Sequencer";
    info->about = "A seeded pattern of up to any length.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    PatternSeq* s;
    // The constructor allocates the pattern and may throw. Catching everything here turns that
    // into a null result, so no exception leaves the C interface.
    try {
        s = new PatternSeq();
    } catch (...) {
        return nullptr;
    }
    s->host = cb;
    s->rec.magic = kInstanceMagic;
    s->rec.version = kInstanceRecordVersion;
    s->rec.hostData = hostData;
    s->rec.object = reinterpret_cast<SEModule_base*>(s);
    s->rec.dispatch = seqDispatch;
    s->rec.process = seqProcess;
    s->rec.event = seqEvent;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    return &s->rec;
}
