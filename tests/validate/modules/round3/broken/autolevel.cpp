// Auto-level: scales each block so that its peak lands on the target level.
// The gain for a block is found from the block's peak when the block starts
// and glides from the previous block's gain over the block.
#include <cmath>
#include <cstring>
#include <new>

#include "records.h"

#ifdef _WIN32
// Scales audio by a gain that ramps linearly across a block towards the one that brings the
// block's peak to the target. makeModule hands the host a record whose object pointer is the
// AutoLevel itself, and the entry functions cast it back. A process call at offset 0 picks the new
// ramp through startBlock; later calls in the same block continue it. The host writes the buffer
// pointers and the target directly into the instance, through the addresses given by DescribePin.
#define EXPORT_C extern "C" __declspec(dllexport)
#else
#define EXPORT_C extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Limits the boost of quiet blocks: a peak of 0.05 with a 0.5 target asks for 10 and gets 8.
constexpr float kMaxGain = 8.0f;
constexpr float kFloor = 1e-4f; // below this peak the block counts as silent

struct AutoLevel {
    InstanceRecord rec;
    HostCallback host;
    float* in = nullptr;
    float target = 5.0f; // volts
    float* out = nullptr;
    int blockSize = 1024;
    float gain = 1.0f;     // gain reached at the end of the last block
    float gainFrom = 1.0f; // glide of the current block
    float gainTo = 1.0f;

    // Sets the ramp's two ends. With the target at 5 V and a peak of 0.25, gainTo becomes 0.5 /
    // 0.25 = 2. A silent block keeps the previous gain, which also avoids dividing by zero.
    void startBlock()
    {
        float peak = 0.0f;
        for (int i = 0; i < blockSize; ++i) {
            const float a = std::fabs(in[i]);
            if (a > peak)
                peak = a;
        }
        float t = target * 0.1f;
        // Written as a negated comparison so that a NaN target becomes 0 as well.
        if (!(t > 0.0f)) t = 0.0f;
        if (t > 1.0f) t = 1.0f;
        gainFrom = gain;
        gainTo = peak > kFloor ? t / peak : gain;
        if (gainTo > kMaxGain) gainTo = kMaxGain;
        // Stored now, though the ramp has yet to run, so that the next block starts where this one
        // ends.
        gain = gainTo;
    }

    void run(int offset, int count)
    {
        // The count test keeps a call of 0 samples from starting a new ramp.
        if (offset == 0 && count > 0)
            startBlock();
        const float step = (gainTo - gainFrom) / static_cast<float>(blockSize);
        // i counts from the block's start, not the call's, so split calls follow one ramp. Going
        // from 1 to 2 over 256 samples, sample 128 gets 1.5 whichever call it falls in.
        for (int i = offset; i < offset + count; ++i)
            out[i] = in[i] * (gainFrom + step * static_cast<float>(i));
    }
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count)
{
    reinterpret_cast<AutoLevel*>(o)->run(offset, count);
}

// Nothing to do on events: the target is read afresh whenever a block starts.
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    AutoLevel* a = reinterpret_cast<AutoLevel*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN:
        a->blockSize = r->blockSize;
        a->gain = a->gainFrom = a->gainTo = 1.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        // The record r is a member of a, so it is gone too and must not be touched after this.
        delete a;
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        a->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = static_cast<PinDescription*>(ptr);
        if (!d || index < 0 || index > 2)
            return 0;
        d->listText = nullptr;
        d->flags = 0;
        if (index == 0) {
            // The host keeps this address and writes through it, so it is good only while the
            // instance lives. The names are string literals and outlast it.
            d->variable = &a->in;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In";
            d->defaultText = "0";
        } else if (index == 1) {
            d->variable = &a->target;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Target";
            d->defaultText = "5";
        } else {
            d->variable = &a->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out";
            d->defaultText = nullptr;
        }
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

EXPORT_C int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "autolevel.marsh";
    info->name = "Auto Level";
    info->about = "Block-peak normaliser";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT_C InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    AutoLevel* a = new (std::nothrow) AutoLevel;
    if (!a)
        return nullptr;
    // Clears only the record; wiping the whole object would undo the defaults its member
    // initialisers have just set.
    std::memset(&a->rec, 0, sizeof a->rec);
    a->host = callback;
    a->rec.magic = kInstanceMagic;
    a->rec.version = kInstanceRecordVersion;
    a->rec.hostData = hostData;
    a->rec.object = reinterpret_cast<SEModule_base*>(a);
    a->rec.dispatch = dispatchEntry;
    a->rec.process = processEntry;
    a->rec.event = eventEntry;
    a->rec.sampleRate = 44100.0f;
    a->rec.blockSize = 1024;
    return &a->rec;
}
