// Eight-step sequencer. Clock and Reset are audio inputs read for rising
// edges at 1 V; Steps (int), Direction (choice), eight step levels (float,
// volts) and eight gate enables (byte) are controls read at every call.
// Outputs: CV and Gate (audio) and the current step (int).
//
// Reports: CV and Gate once, Streaming, in the first call after Open; the
// Step output Changed at the very sample the step moves.
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Being empty, the base adds no state. The record's object pointer is a Sequencer converted to
// this type, and self converts it back.
class SEModule_base {}; // the object handed to process and event is the sequencer itself

namespace {

constexpr int kSteps = 8;
// Each block of eight pins is placed by arithmetic: levels are pins 4 to 11, gates 12 to 19, then
// CV 20, Gate 21 and Step 22. Changing kSteps moves everything after it, and the name and default
// tables must grow with it.
enum : int { pClock, pReset, pSteps, pDirection, pLevel0, pGate0 = pLevel0 + kSteps, pCv = pGate0 + kSteps, pGateOut, pStep, pCount };

constexpr std::array<const char*, kSteps> kLevelNames = {"Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7", "Step 8"};
constexpr std::array<const char*, kSteps> kGateNames = {"Gate 1", "Gate 2", "Gate 3", "Gate 4", "Gate 5", "Gate 6", "Gate 7", "Gate 8"};
constexpr std::array<const char*, kSteps> kLevelDefaults = {"0", "1", "2", "3", "4", "5", "6", "7"};

// The host-facing pin variables and the running state share one object. run reads the controls
// straight from it, advance picks the next step, and report tells the host about changes.
struct Sequencer : SEModule_base {
    InstanceRecord rec{};
    HostCallback host = nullptr;
    ProcessFunctionRecord installed{};
    ProcessFunctionInfo info{};

    float* clock = nullptr;
    float* reset = nullptr;
    int32_t steps = 8;
    int16_t direction = 0;
    std::array<float, kSteps> level{};
    std::array<uint8_t, kSteps> gateOn{};
    float* cvOut = nullptr;
    float* gateOut = nullptr;
    int32_t stepOut = 0;

    int step = 0;
    // Travel direction in pendulum mode, +1 or -1. advance flips it at the ends.
    int pendulumDir = 1;
    bool clockHigh = false, resetHigh = false;
    uint32_t lcg = 1;
    bool announced = false;
    int pins = 0;

    // Puts the running state back to step 0 and leaves the pin variables for the controls alone.
    // The edge flags start low, so a Clock already high at the first sample counts as an edge and
    // moves on to the next step.
    void restart()
    {
        step = 0;
        pendulumDir = 1;
        clockHigh = resetHigh = false;
        // A fixed seed makes the random direction repeat the same sequence after every Open.
        lcg = 0x2545F491u;
        announced = false;
        stepOut = 0;
    }

    // Converts volts to sample units, where 10 V is 1.0: 5 gives 0.5 and 12 is limited to 1.0.
    // Non-finite levels become 0.
    static float volts(float v)
    {
        if (!std::isfinite(v)) return 0.0f;
        return v > 10.0f ? 1.0f : (v < -10.0f ? -1.0f : v * 0.1f);
    }

    // Returns the next step without storing it, though the pendulum and random modes update their
    // own state. It needs n of at least 1 and step below n, which run establishes first.
    int advance(int n)
    {
        switch (direction) {
        // Adding n before taking the remainder keeps the value non-negative: from step 0 with n =
        // 8 this gives 7.
        case 1: return (step + n - 1) % n;
        case 2:
            // With a single step there is nowhere to swing, and flipping the direction would lead
            // outside the range.
            if (n == 1) return 0;
            // Turning before the move means the end steps are not repeated: n = 4 plays 0 1 2 3 2
            // 1 0. A Reset while travelling down needs no special care, because step 0 with -1
            // flips here too.
            if (step + pendulumDir >= n || step + pendulumDir < 0) pendulumDir = -pendulumDir;
            return step + pendulumDir;
        case 3:
            lcg = lcg * 1664525u + 1013904223u;
            // Uses the upper 16 bits, which are better mixed than the lower ones in such a
            // generator. The result may equal the current step, and then no change is reported.
            return static_cast<int>((lcg >> 16) % static_cast<uint32_t>(n));
        default: return (step + 1) % n;
        }
    }

    void report(int pin, int status, uint32_t clk)
    {
        // Skips pins that the host's count, read at Open, does not include.
        if (pin < pins)
            host(&rec, toInt(HostRequest::SetPinStatus), pin, status, reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(clk))), 0.0f);
    }

    void run(int offset, int count)
    {
        if (count <= 0) return;
        const uint32_t clk = static_cast<uint32_t>(host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f));
        if (!announced) {
            report(pCv, toInt(PinStatus::Streaming), clk);
            report(pGateOut, toInt(PinStatus::Streaming), clk);
            announced = true;
        }
        // Clamped on every call because Steps is a live control; n is therefore always between 1
        // and 8 and level[step] stays inside the array.
        const int n = steps < 1 ? 1 : (steps > kSteps ? kSteps : steps);
        if (step >= n) step = 0;
        const float* c = clock + offset;
        const float* r = reset + offset;
        float* cv = cvOut + offset;
        float* g = gateOut + offset;
        for (int i = 0; i < count; ++i) {
            const bool ch = c[i] > 0.1f, rh = r[i] > 0.1f;
            int next = step;
            // Reset wins when both edges fall on the same sample. The clock edge is then used up,
            // because clockHigh is still updated below.
            if (rh && !resetHigh) next = 0;
            else if (ch && !clockHigh) next = advance(n);
            clockHigh = ch;
            resetHigh = rh;
            if (next != step) {
                step = next;
                stepOut = step;
                // i counts from the start of this call, so adding it to clk gives the sample of
                // the move. Unsigned addition lets the clock wrap.
                report(pStep, toInt(PinStatus::Changed), clk + static_cast<uint32_t>(i));
            }
            // CV is computed after the step has moved, so the new level appears on the same sample
            // as the edge. Level changes made between calls show at once, without waiting for a
            // clock.
            cv[i] = volts(level[step]);
            // Gate follows the width of the Clock pulse, and a disabled step stays at 0 for the
            // whole pulse.
            g[i] = (ch && gateOn[step]) ? 1.0f : 0.0f;
        }
    }

    // The list text defaults to an empty string, so only the choice pin has to supply one.
    static void fill(PinDescription* d, void* var, SEPinDirection dir, SEPinDatatype type, const char* name, const char* def,
                     const char* list = "")
    {
        d->variable = var;
        d->direction = dir;
        d->datatype = type;
        d->name = name;
        d->defaultText = def;
        d->listText = list;
        d->flags = 0;
    }

    int describe(int i, PinDescription* d)
    {
        if (i < 0 || i >= pCount) return 0;
        // The tests run in pin order, so each later range test needs only its upper bound: i <
        // pGate0 is reached for pins 4 to 11 alone.
        if (i == pClock) fill(d, &clock, SE_PIN_IN, SE_DATATYPE_AUDIO, "Clock", "0");
        else if (i == pReset) fill(d, &reset, SE_PIN_IN, SE_DATATYPE_AUDIO, "Reset", "0");
        else if (i == pSteps) fill(d, &steps, SE_PIN_IN, SE_DATATYPE_INT, "Steps", "8");
        else if (i == pDirection) fill(d, &direction, SE_PIN_IN, SE_DATATYPE_CHOICE, "Direction", "0", "Forward,Backward,Pendulum,Random");
        else if (i < pGate0) fill(d, &level[i - pLevel0], SE_PIN_IN, SE_DATATYPE_FLOAT, kLevelNames[i - pLevel0], kLevelDefaults[i - pLevel0]);
        else if (i < pCv) fill(d, &gateOn[i - pGate0], SE_PIN_IN, SE_DATATYPE_BYTE, kGateNames[i - pGate0], "1");
        else if (i == pCv) fill(d, &cvOut, SE_PIN_OUT, SE_DATATYPE_AUDIO, "CV", nullptr);
        else if (i == pGateOut) fill(d, &gateOut, SE_PIN_OUT, SE_DATATYPE_AUDIO, "Gate", nullptr);
        else fill(d, &stepOut, SE_PIN_OUT, SE_DATATYPE_INT, "Step", nullptr);
        return 1;
    }

    int dispatch(int op, int index, void* ptr)
    {
        switch (op) {
        case toInt(DispatchOpcode::Open):
            // Must be known before the first run, because report drops every pin until the count
            // is set.
            pins = host(&rec, toInt(HostRequest::GetPinCount), 0, 0, nullptr, 0.0f);
            restart();
            return 1;
        case toInt(DispatchOpcode::Close):
            delete this;
            return 1;
        // Accepted without storing anything, since the sequencer's timing comes only from the
        // Clock input.
        case toInt(DispatchOpcode::SetSampleRate):
        case toInt(DispatchOpcode::SetBlockSize):
            return 1;
        case toInt(DispatchOpcode::DescribePin):
            return describe(index, static_cast<PinDescription*>(ptr));
        case toInt(DispatchOpcode::GetProcessFunctionInfo):
            installed.function = rec.process;
            info = ProcessFunctionInfo{1, 16, &installed, 0};
            return static_cast<int>(reinterpret_cast<intptr_t>(&info));
        default:
            return 0;
        }
    }
};

// A static_cast is enough because the object pointer was set from a Sequencer in makeModule.
Sequencer* self(SEModule_base* o) { return static_cast<Sequencer*>(o); }

int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int, void* ptr, float)
{
    return self(r->object)->dispatch(op, index, ptr);
}
void SE_CALL processEntry(SEModule_base* o, int offset, int count) { self(o)->run(offset, count); }
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.sequencer.steps";
    info->name = "Step Sequencer";
    info->about = "Eight steps, four directions";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    auto* s = new (std::nothrow) Sequencer;
    if (!s) return nullptr;
    s->host = cb;
    s->rec.magic = kInstanceMagic;
    s->rec.version = kInstanceRecordVersion;
    s->rec.hostData = hostData;
    s->rec.object = s;
    s->rec.dispatch = dispatchEntry;
    s->rec.process = processEntry;
    s->rec.event = eventEntry;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->installed.function = processEntry;
    // Matches the default texts in kLevelDefaults, so the steps start at 0 to 7 V. The gates
    // likewise start enabled, like their default of 1.
    s->level = {0, 1, 2, 3, 4, 5, 6, 7};
    s->gateOn.fill(1);
    s->restart();
    return &s->rec;
}
