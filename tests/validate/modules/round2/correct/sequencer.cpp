// Sequencer: eight-step voltage sequencer advanced by a clock input.
//
// Style: leans on the host callback as far as it goes. The callback is kept
// from makeModule (which asks nothing); from Open on the instance asks the
// host for its pin count, and in every process call for the sample clock,
// the start clock of its output block and the output block's address, rather
// than trusting what it cached. Each step advance is reported on the output
// (the same pin, again and again) at the sample of the clock edge.
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C"
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

enum Pin : int { kClock, kReset, kStep0, kLength = kStep0 + 8, kOut, kPins };

const char* const kStepNames[8] = {"Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7", "Step 8"};
const char* const kStepDefaults[8] = {"0", "1", "2", "3", "4", "3", "2", "1"};

struct Sequencer {
    InstanceRecord record{};
    HostCallback host = nullptr;

    float* clockIn = nullptr;
    float* resetIn = nullptr;
    float steps[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    int length = 8;
    float* out = nullptr;

    int pinCount = 0;
    int step = 0;
    bool clockHigh = false;
    bool resetHigh = false;

    int ask(HostRequest what, int index = 0)
    {
        return host(&record, toInt(what), index, 0, nullptr, 0.0f);
    }

    void tell(int pin, int status, int clock)
    {
        if (pin < pinCount)
            host(&record, toInt(HostRequest::SetPinStatus), pin, status, reinterpret_cast<void*>(intptr_t(clock)), 0.0f);
    }

    void open()
    {
        pinCount = ask(HostRequest::GetPinCount);
        step = 0;
        clockHigh = resetHigh = false;
    }

    void process(int offset, int count)
    {
        if (count <= 0) return;
        const int now = ask(HostRequest::GetSampleClock);
        const int blockStart = ask(HostRequest::GetBufferStartClock, kOut);
        float* block = reinterpret_cast<float*>(intptr_t(ask(HostRequest::GetPinBuffer, kOut)));
        if (!block) block = out;
        int first = now - blockStart; // where this call starts in the block
        if (first != offset) first = offset;

        int len = length < 1 ? 1 : (length > 8 ? 8 : length);
        for (int i = 0; i < count; ++i) {
            const int s = first + i;
            const bool r = resetIn[s] > 0.05f;
            const bool c = clockIn[s] > 0.05f;
            if (r && !resetHigh) {
                step = 0;
                tell(kOut, toInt(PinStatus::Changed), now + i);
            } else if (c && !clockHigh) {
                step = (step + 1) % len;
                tell(kOut, toInt(PinStatus::Changed), now + i);
            }
            resetHigh = r;
            clockHigh = c;
            if (step >= len) step = 0;
            block[s] = steps[step] * 0.1f;
        }
    }

    void event(const HostEvent& e)
    {
        // a new length takes effect at once; tell the host the output moved
        if (e.type == toInt(HostEventType::PinStatusChange) && e.extra == kLength && e.value == toInt(PinStatus::Changed))
            tell(kOut, toInt(PinStatus::Changed), ask(HostRequest::GetSampleClock));
    }

    bool describe(int index, PinDescription* d)
    {
        if (index < 0 || index >= kPins) return false;
        d->listText = "";
        d->flags = 0;
        d->defaultText = "";
        d->direction = toInt(PinDirection::In);
        if (index == kClock) { d->variable = &clockIn; d->datatype = toInt(PinDatatype::Audio); d->name = "Clock"; d->defaultText = "0"; }
        else if (index == kReset) { d->variable = &resetIn; d->datatype = toInt(PinDatatype::Audio); d->name = "Reset"; d->defaultText = "0"; }
        else if (index < kLength) {
            d->variable = &steps[index - kStep0];
            d->datatype = toInt(PinDatatype::Float);
            d->name = kStepNames[index - kStep0];
            d->defaultText = kStepDefaults[index - kStep0];
        } else if (index == kLength) { d->variable = &length; d->datatype = toInt(PinDatatype::Int); d->name = "Length"; d->defaultText = "8"; }
        else { d->variable = &out; d->direction = toInt(PinDirection::Out); d->datatype = toInt(PinDatatype::Audio); d->name = "CV"; }
        return true;
    }
};

Sequencer* self(InstanceRecord* r) { return reinterpret_cast<Sequencer*>(r->object); }

int SE_CALL onDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Sequencer* s = self(r);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open: s->open(); return 1;
    case DispatchOpcode::Close: delete s; return 1;
    case DispatchOpcode::SetSampleRate:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = float(value);
        return 1;
    case DispatchOpcode::SetBlockSize:
        if (value > 0) r->blockSize = value;
        return 1;
    case DispatchOpcode::DescribePin:
        return ptr && s->describe(index, static_cast<PinDescription*>(ptr));
    default: return 0;
    }
}
void SE_CALL onProcess(SEModule_base* o, int offset, int count) { reinterpret_cast<Sequencer*>(o)->process(offset, count); }
void SE_CALL onEvent(SEModule_base* o, HostEvent* e) { reinterpret_cast<Sequencer*>(o)->event(*e); }

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.sequencer8";
    info->name = "Step Sequencer";
    info->about = "Eight steps, clock and reset.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    auto* s = new (std::nothrow) Sequencer;
    if (!s) return nullptr;
    s->host = cb; // kept for later; nothing is asked here
    s->record.magic = kInstanceMagic;
    s->record.version = kInstanceRecordVersion;
    s->record.hostData = hostData;
    s->record.object = reinterpret_cast<SEModule_base*>(s);
    s->record.dispatch = onDispatch;
    s->record.process = onProcess;
    s->record.event = onEvent;
    s->record.sampleRate = 44100.0f;
    s->record.blockSize = 1024;
    return &s->record;
}
