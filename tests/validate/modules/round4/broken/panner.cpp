// Panner - places a mono signal between two outputs, with a linear or a
// constant-power law.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kIn, kPan, kLaw, kLeft, kRight, kPinCount };
// The values match the label order in the Law pin's list, and the type matches the int16_t
// variable behind it.
enum Law : int16_t { kLinear = 0, kConstantPower = 1 };

void describeAudio(PinDescription* d, float** var, SEPinDirection dir, const char* name, const char* def)
{
    d->variable = var;
    d->direction = dir;
    d->datatype = SE_DATATYPE_AUDIO;
    d->name = name;
    // Outputs pass a null default, which leaves defaultText as the caller had it.
    if (def) d->defaultText = def;
}

// Choices carry their label list; every other field is cleared so that no
// stale flag from the caller's record is taken for ours.
void describeChoice(PinDescription* d, int16_t* var, const char* name, const char* def, const char* list)
{
    d->variable = var;
    d->direction = SE_PIN_IN;
    d->datatype = SE_DATATYPE_CHOICE;
    d->name = name;
    d->defaultText = def;
    d->listText = list;
    d->flags = 0;
    d->reserved = 0;
}

// Holds no state between samples: each output depends only on the input, the pan and the law at
// that moment. The pointers and law are pin variables whose addresses describe() gives out.
struct Panner {
    InstanceRecord rec;
    HostCallback host;
    float* in = nullptr;
    float* pan = nullptr;
    // Starts at the same law as the pin's default text, "1".
    int16_t law = kConstantPower;
    float* left = nullptr;
    float* right = nullptr;

    void process(int offset, int count)
    {
        const float quarterPi = 0.785398163f;
        for (int i = offset; i < offset + count; ++i) {
            // pan: -5 V hard left, +5 V hard right
            float p = pan[i] * 2.0f;
            // The limit keeps x within 0 to 1: a pan of 0.75 doubles to 1.5 and is held at 1.0,
            // hard right.
            p = p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p);
            // Shifts the range -1..1 to 0..1, where 0 is left, 0.5 the centre and 1 right.
            const float x = 0.5f * (p + 1.0f);
            float gl, gr;
            // Tested for each sample; any value other than 0 falls to the constant-power branch.
            if (law == kLinear) {
                // The two gains add up to 1, so the centre gives 0.5 on each side.
                gl = 1.0f - x;
                gr = x;
            } else {
                // The angle runs from 0 to a quarter turn, x times pi/2, and the squares of cosine
                // and sine add up to 1, which keeps the total power constant. At the centre the
                // angle is 0.785 and both gains are about 0.707, against 0.5 for the linear law.
                gl = std::cos(x * 2.0f * quarterPi);
                gr = std::sin(x * 2.0f * quarterPi);
            }
            left[i] = in[i] * gl;
            right[i] = in[i] * gr;
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kIn: describeAudio(d, &in, SE_PIN_IN, "Signal", "0"); return 1;
        // Pan is an audio pin, so it is read for each sample and can be modulated at audio rate.
        // Its default of 0 is the centre.
        case kPan: describeAudio(d, &pan, SE_PIN_IN, "Pan", "0"); return 1;
        // The label order must follow the Law values, as the choice is stored as a number.
        case kLaw: describeChoice(d, &law, "Law", "1", "Linear,Constant power"); return 1;
        case kLeft: describeAudio(d, &left, SE_PIN_OUT, "Left", nullptr); return 1;
        case kRight: describeAudio(d, &right, SE_PIN_OUT, "Right", nullptr); return 1;
        default: return 0;
        }
    }
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count)
{
    // Undoes the cast made in makeModule(), where object was set to the Panner itself.
    reinterpret_cast<Panner*>(o)->process(offset, count);
}

void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Panner* m = reinterpret_cast<Panner*>(r);
    // The opcode arrives as a plain int and is cast to compare it with the scoped enum; opcodes
    // without a case return 0.
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open: return 1;
    // Matches the new in makeModule(); r points into the deleted object and is invalid afterwards.
    case DispatchOpcode::Close: delete m; return 1;
    case DispatchOpcode::SetSampleRate: m->rec.sampleRate = opt; return 1;
    case DispatchOpcode::SetBlockSize: m->rec.blockSize = value; return 1;
    case DispatchOpcode::DescribePin: return m->describe(index, static_cast<PinDescription*>(ptr));
    default: return 0;
    }
}

} // namespace

extern "C" EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.panner";
    info->name = "Panner";
    info->about = "Mono to stereo panner.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The nothrow form reports a lack of memory as null, so no exception crosses the C interface.
    Panner* m = new (std::nothrow) Panner;
    if (!m) return nullptr;
    // Must come before the assignments below, and covers only the record, since zeroing the whole
    // object would undo the initial law.
    std::memset(&m->rec, 0, sizeof m->rec);
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    // host has no initialiser, so this is where it gets its first value.
    m->host = callback;
    return &m->rec;
}
