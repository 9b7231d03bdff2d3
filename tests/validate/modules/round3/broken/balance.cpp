// Stereo balance with equal-power law. Balance is -5 V (left) .. +5 V (right).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "records.h"

#ifdef _WIN32
// Multiplies the left and right channels by two gains derived from the balance voltage. The gains
// are cached in the instance and recomputed by updateGains at Open and when a status event names
// the balance pin, so the process call only multiplies. Pins are described from a constant table,
// paired by index with the instance's variables in variableOf.
#define API extern "C" __declspec(dllexport)
#else
#define API extern "C" __attribute__((visibility("default")))
#endif

struct Balance {
    InstanceRecord rec;
    HostCallback host;
    float* inL;
    float* inR;
    float balance;
    float* outL;
    float* outR;
    // Cached left and right gains, between 0 and 1; changing balance alone does not alter them
    // until updateGains runs.
    float gl, gr;
};

namespace {

struct PinSpec {
    int direction;
    int datatype;
    const char* name;
    const char* def;
};

// The order is the pin numbering: it must agree with the cases in variableOf and with the index 2
// tested in onEvent.
const PinSpec kPins[] = {
    {SE_PIN_IN, SE_DATATYPE_AUDIO, "Left In", "0"},
    {SE_PIN_IN, SE_DATATYPE_AUDIO, "Right In", "0"},
    {SE_PIN_IN, SE_DATATYPE_FLOAT, "Balance", "0"},
    {SE_PIN_OUT, SE_DATATYPE_AUDIO, "Left Out", nullptr},
    {SE_PIN_OUT, SE_DATATYPE_AUDIO, "Right Out", nullptr},
};
const int kPinCount = sizeof kPins / sizeof kPins[0];

void* variableOf(Balance* b, int pin)
{
    switch (pin) {
    case 0: return &b->inL;
    case 1: return &b->inR;
    case 2: return &b->balance;
    case 3: return &b->outL;
    default: return &b->outR;
    }
}

// Turns the balance into an angle and takes cosine and sine as the gains. The factor of about
// 1.414 makes the centre unity: at 0 V the angle is pi/4 and both gains are 1. At 2.5 V the left
// gain is about 0.54, while the right comes to 1.31 and is capped at 1.
void updateGains(Balance* b)
{
    float p = b->balance;
    // The negated test also catches a NaN, which ends up as full left.
    if (!(p > -5.0f)) p = -5.0f;
    if (p > 5.0f) p = 5.0f;
    const float angle = (p + 5.0f) * (0.7853982f / 5.0f); // 0 .. pi/2
    b->gl = std::cos(angle) * 1.4142135f;
    b->gr = std::sin(angle) * 1.4142135f;
    if (b->gl > 1.0f) b->gl = 1.0f;
    if (b->gr > 1.0f) b->gr = 1.0f;
}

void SE_CALL processBalance(SEModule_base* o, int offset, int count)
{
    Balance* b = reinterpret_cast<Balance*>(o);
    for (int i = offset; i < offset + count; ++i) {
        b->outL[i] = b->inL[i] * b->gl;
        b->outR[i] = b->inR[i] * b->gr;
    }
}

void SE_CALL onEvent(SEModule_base* o, HostEvent* e)
{
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && e->extra == 2)
        updateGains(reinterpret_cast<Balance*>(o));
}

int SE_CALL onDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Balance* b = reinterpret_cast<Balance*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN:
        // The host has had the chance to write the balance variable by now, so the gains start
        // from its value.
        updateGains(b);
        return 0;
    case SE_DISPATCH_CLOSE:
        // Matches the calloc in makeModule, and releases r as well, since the record is part of
        // the same allocation.
        std::free(b);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        r->sampleRate = opt > 0.0f ? opt : float(value);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN: {
        // Answering 0 past the last pin is what ends a host's walk over the descriptions.
        if (!ptr || index < 0 || index >= kPinCount)
            return 0;
        const PinSpec& s = kPins[index];
        *static_cast<PinDescription*>(ptr) =
            PinDescription{variableOf(b, index), s.direction, s.datatype, s.name, s.def, nullptr, 0, 0};
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

API int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "ko.balance.eqpow";
    info->name = "Balance";
    info->about = "Equal-power stereo balance";
    info->flags = 0;
    info->version = 1;
    return 1;
}

API InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // Zeroed memory leaves the buffer pointers null and the balance at 0 until the host binds
    // them. No constructor runs, so a member needing one could not be added without changing this.
    Balance* b = static_cast<Balance*>(std::calloc(1, sizeof(Balance)));
    if (!b)
        return nullptr;
    b->host = callback;
    b->rec.magic = SE_INSTANCE_MAGIC;
    b->rec.version = 1;
    b->rec.hostData = hostData;
    b->rec.object = reinterpret_cast<SEModule_base*>(b);
    b->rec.dispatch = onDispatch;
    b->rec.process = processBalance;
    b->rec.event = onEvent;
    b->rec.sampleRate = 44100.0f;
    b->rec.blockSize = 1024;
    // Unity gain holds until Open computes the real values.
    b->gl = b->gr = 1.0f;
    return &b->rec;
}
