// Envelope follower: full-wave rectifier into an attack/release smoother.
#include <cmath>
#include <cstdlib>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The order is the pin index the host passes to describe, so renumbering changes which field a pin
// reaches. kPinCount is 4, an index describe answers with 0.
enum Pin { kIn = 0, kAttack, kRelease, kOut, kPinCount };

// One instance: the record handed to the host, the buffers and settings exposed as pins, and the
// smoothing itself. makeModule creates it, describe hands out the addresses of its fields, process
// reads through them, and Close deletes it.
struct Follower {
    InstanceRecord rec;
    HostCallback host;
    float* in = nullptr;
    float* out = nullptr;
    float attackMs = 5.0f;
    float releaseMs = 120.0f;
    float sampleRate = 44100.0f;

    // Turns a time constant into the fraction of the remaining distance covered per sample, so
    // about 63% of a step is covered after ms. At 44100 Hz, 5 ms gives 1 - exp(-1000 / 220500),
    // about 0.0045. Times under 0.1 ms count as 0.1 ms, which keeps the divisor above zero.
    float coeff(float ms) const
    {
        float t = ms < 0.1f ? 0.1f : ms;
        return 1.0f - std::exp(-1000.0f / (t * sampleRate));
    }

    void process(int offset, int count)
    {
        // follower state lives across calls
        static float env = 0.0f;
        // Worked out once per call, so a changed attack or release time takes effect at the next
        // call, not inside a block.
        const float a = coeff(attackMs), r = coeff(releaseMs);
        const float* x = in + offset;
        float* y = out + offset;
        for (int i = 0; i < count; ++i) {
            float v = std::fabs(x[i]);
            // Attack applies while the rectified input is above the envelope, release otherwise.
            // With env 0.2, v 1.0 and a 5 ms attack the step is 0.0045 * 0.8, about 0.0036.
            env += (v > env ? a : r) * (v - env);
            y[i] = env;
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kIn: d->variable = &in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0"; break;
        case kAttack: d->variable = &attackMs; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Attack ms"; d->defaultText = "5"; break;
        case kRelease: d->variable = &releaseMs; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Release ms"; d->defaultText = "120"; break;
        case kOut: d->variable = &out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Envelope"; d->defaultText = ""; break;
        // An unknown index leaves before anything in the record is written.
        default: return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    }
};

void SE_CALL doProcess(SEModule_base* obj, int offset, int count)
{
    reinterpret_cast<Follower*>(obj)->process(offset, count);
}

void SE_CALL doEvent(SEModule_base*, HostEvent*) {}

int SE_CALL doDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Follower* f = reinterpret_cast<Follower*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN: return 1;
    // The record r lies inside the deleted object, so r must not be touched afterwards.
    case SE_DISPATCH_CLOSE: delete f; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        // A positive opt wins; otherwise the integer value is used, so opt 0 with value 48000
        // gives 48000.
        r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
        f->sampleRate = r->sampleRate;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? f->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "northfield.envfollow";
    info->name = "Envelope Follower";
    info->about = "";
    info->flags = 0;
    info->version = 3;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The nothrow form reports a failed allocation as null, which the next line passes on to the
    // caller.
    Follower* f = new (std::nothrow) Follower();
    if (!f) return nullptr;
    f->host = cb;
    InstanceRecord& r = f->rec;
    r.magic = kInstanceMagic;
    r.version = kInstanceRecordVersion;
    r.hostData = hostData;
    r.object = reinterpret_cast<SEModule_base*>(f);
    r.dispatch = doDispatch;
    r.process = doProcess;
    r.event = doEvent;
    r.sampleRate = 44100.0f;
    r.blockSize = 1024;
    return &r;
}
