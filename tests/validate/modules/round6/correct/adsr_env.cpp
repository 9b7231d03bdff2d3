// ADSR envelope driven by a gate input. Two process functions: a quiet one
// that writes zeros while the envelope rests, and the running one; the
// instance tells the host each time it swaps them. At rest with every input
// idle it asks to sleep, at the end of a block only.
#include <cstdint>
#include <cstdlib>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The names, defaults and vars tables in envDispatch are indexed by these values, so a new or
// moved pin must change all three in step.
enum Pin { Gate, Attack, Decay, Sustain, Release, Out, PinCount };
enum Stage { Rest, Atk, Dec, Sus, Rel };

ProcessFunctionInfo g_info; // the library's one answer record, filled per ask

// One instance. The host calls whichever function rec.process points to, and runQuiet and
// runActive hand over to each other through install(). The stage, level and gateHigh fields are
// the state that passes between them.
struct Envelope {
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* gate = nullptr;
    float times[3] = {0.01f, 0.1f, 0.2f}; // attack, decay, release in seconds
    float sustain = 0.5f;
    float* out = nullptr;
    ProcessFunctionRecord installed{};
    float rate = 44100.0f;
    int blockSize = 1024;
    Stage stage = Rest;
    float level = 0.0f;
    bool gateHigh = false;
    // Only bit 0, the gate, is ever set or cleared, by envEvent.
    int idleInputs = 0; // bit per input pin
    bool opened = false;

    int ask(HostRequest r, int index = 0, int value = 0, void* ptr = nullptr)
    {
        return host(&rec, toInt(r), index, value, ptr, 0.0f);
    }
    // Asking for the function already in place does nothing, so the host hears only of real swaps.
    // The record is updated before the host is told, so it already finds the new pointer there.
    void install(ProcessFunction f)
    {
        if (rec.process == f) return;
        rec.process = f;
        installed.function = f;
        ask(HostRequest::ProcessFunctionChanged);
    }
    // Limits a time to between 0.5 ms and 30 s, which also keeps the divisions in runActive away
    // from zero.
    static float seconds(float t)
    {
        if (!(t >= 0.0005f)) return 0.0005f; // NaN and tiny alike
        return t > 30.0f ? 30.0f : t;
    }
    static void SE_CALL runQuiet(SEModule_base* o, int offset, int count);
    static void SE_CALL runActive(SEModule_base* o, int offset, int count);
};

void SE_CALL Envelope::runQuiet(SEModule_base* o, int offset, int count)
{
    auto* e = reinterpret_cast<Envelope*>(o);
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) {
        float g = e->gate[offset + i];
        // The threshold matches the one in runActive, and gateHigh is false while resting. The
        // same sample is therefore seen there as a rising edge and starts the attack without
        // delay.
        if (g > 0.05f) { // the rest of this call runs active
            e->install(runActive);
            runActive(o, offset + i, count - i);
            return;
        }
        e->out[offset + i] = 0.0f;
    }
    // Getting here means the gate stayed low throughout. The request also needs the gate pin
    // marked idle and the slice to reach the block's end: with a block of 1024, offset 512 and
    // count 512 qualify, offset 0 and count 512 do not.
    if (e->idleInputs == 1 && offset + count >= e->blockSize) {
        int clock = e->ask(HostRequest::GetSampleClock) + count - 1;
        e->ask(HostRequest::SetPinStatus, Out, toInt(PinStatus::Idle), reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
        e->ask(HostRequest::RequestSleep);
    }
}

void SE_CALL Envelope::runActive(SEModule_base* o, int offset, int count)
{
    auto* e = reinterpret_cast<Envelope*>(o);
    if (count <= 0) return;
    // The three rates are level change per sample over the full 0 to 1 range: 0.01 s at 44100
    // gives 1/441, an attack of about 441 samples. A release from 0.5 therefore takes half its set
    // time.
    const float a = 1.0f / (seconds(e->times[0]) * e->rate);
    const float d = 1.0f / (seconds(e->times[1]) * e->rate);
    const float r = 1.0f / (seconds(e->times[2]) * e->rate);
    float sus = e->sustain;
    // The negated test sends NaN to 0 along with negative values.
    if (!(sus >= 0.0f)) sus = 0.0f;
    if (sus > 1.0f) sus = 1.0f;
    for (int i = 0; i < count; ++i) {
        const bool high = e->gate[offset + i] > 0.05f; // NaN reads low
        // A new attack climbs from the current level, so retriggering during a release makes no
        // jump to zero.
        if (high && !e->gateHigh) e->stage = Atk;
        // The gate falling starts the release from any stage, even an unfinished attack.
        if (!high && e->gateHigh) e->stage = Rel;
        e->gateHigh = high;
        switch (e->stage) {
        case Atk: e->level += a; if (e->level >= 1.0f) { e->level = 1.0f; e->stage = Dec; } break;
        // With sustain at 0 the stage still moves to Sus, not Rest, so the envelope stays active
        // until the gate falls.
        case Dec: e->level -= d; if (e->level <= sus) { e->level = sus; e->stage = Sus; } break;
        case Sus: e->level = sus; break;
        case Rel: e->level -= r; if (e->level <= 0.0f) { e->level = 0.0f; e->stage = Rest; } break;
        case Rest: e->level = 0.0f; break;
        }
        e->out[offset + i] = e->level;
        if (e->stage == Rest && !high) { // back to rest: the quiet function takes the rest
            e->install(runQuiet);
            // The current sample is already written, so the quiet function begins at the next one.
            // Offset plus count keeps the same sum, which its end-of-block test relies on.
            if (i + 1 < count) runQuiet(o, offset + i + 1, count - i - 1);
            return;
        }
    }
}

void SE_CALL envEvent(SEModule_base* o, HostEvent* ev)
{
    auto* e = reinterpret_cast<Envelope*>(o);
    if (ev->type != toInt(HostEventType::PinStatusChange)) return;
    if (ev->extra != Gate) return;
    // Any gate status other than idle clears the bit, which blocks the sleep request.
    if (ev->value == toInt(PinStatus::Idle)) e->idleInputs |= 1;
    else e->idleInputs &= ~1;
}

int SE_CALL envDispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    auto* e = reinterpret_cast<Envelope*>(rec->object);
    switch (static_cast<DispatchOpcode>(op)) {
    case DispatchOpcode::Open:
        e->stage = Rest;
        e->level = 0.0f;
        e->gateHigh = false;
        e->idleInputs = 0;
        e->opened = true;
        // On a first Open this sends nothing, as makeModule already put runQuiet in place; it
        // matters when the active function is still installed.
        e->install(Envelope::runQuiet);
        return 0;
    case DispatchOpcode::Close:
        // The object was built by placement new in malloc memory, so it is destroyed and freed in
        // two steps. The record goes with it.
        e->~Envelope();
        std::free(e);
        return 1;
    case DispatchOpcode::SetSampleRate: {
        // Positive opt first, then positive value, then the present rate. A result outside 1 to
        // 1e7 changes nothing.
        float f = opt > 0.0f ? opt : value > 0 ? static_cast<float>(value) : rec->sampleRate;
        if (f >= 1.0f && f < 1e7f) e->rate = rec->sampleRate = f;
        return 0;
    }
    case DispatchOpcode::SetBlockSize:
        if (value > 0) e->blockSize = rec->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin: {
        if (index < 0 || index >= PinCount) return 0;
        static const char* const names[PinCount] = {"Gate", "Attack", "Decay", "Sustain", "Release", "Envelope"};
        static const char* const defaults[PinCount] = {"0", "0.01", "0.1", "0.5", "0.2", nullptr};
        // Sustain sits between decay and release in pin order but not in times, so pin 4 maps to
        // times[2].
        void* vars[PinCount] = {&e->gate, &e->times[0], &e->times[1], &e->sustain, &e->times[2], &e->out};
        auto* d = static_cast<PinDescription*>(ptr);
        d->variable = vars[index];
        d->direction = toInt(index == Out ? PinDirection::Out : PinDirection::In);
        d->datatype = toInt(index == Gate || index == Out ? PinDatatype::Audio : PinDatatype::Float);
        d->name = names[index];
        d->defaultText = defaults[index];
        d->listText = nullptr;
        d->flags = 0;
        return 1;
    }
    case DispatchOpcode::GetProcessFunctionInfo:
        e->installed.function = rec->process;
        g_info.one = 1;
        g_info.recordSize = sizeof(ProcessFunctionRecord);
        g_info.current = &e->installed;
        g_info.zero = 0;
        return static_cast<int>(reinterpret_cast<intptr_t>(&g_info));
    default:
        return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) {
        info->version = 0; // a refusal may say which version refused
        return 0;
    }
    info->identifier = "adsr-envelope";
    info->name = "ADSR Envelope";
    info->about = "Attack, decay, sustain, release";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    void* mem = std::malloc(sizeof(Envelope));
    if (!mem) return nullptr;
    auto* e = new (mem) Envelope();
    e->host = cb;
    e->rec.magic = kInstanceMagic;
    e->rec.version = kInstanceRecordVersion;
    e->rec.hostData = hostData;
    e->rec.object = reinterpret_cast<SEModule_base*>(e);
    e->rec.dispatch = envDispatch;
    e->rec.process = Envelope::runQuiet; // installed without a request: no call is running yet
    e->rec.event = envEvent;
    e->rec.sampleRate = 44100.0f;
    e->rec.blockSize = 1024;
    e->installed.function = Envelope::runQuiet;
    return &e->rec;
}
