// Sample & hold. "Sample" takes the input on each rising trigger; "Freeze"
// holds whatever the output has, whatever the trigger does, so the output
// goes still.
#include <cstdint>
#include <cstdlib>
#include <new>
#include "records.h"

namespace {

// Copies the input into a held value on each rising trigger and writes that value to the output
// for each sample. makeModule constructs the object, whose constructor points the record at static
// entry functions; these cast the opaque pointer back and forward to the private methods. open
// resets the held value and the trigger memory, and process then carries both from call to call,
// so edges are found across block boundaries. The mode is shared between process, which ignores
// triggers in Freeze, and the code that reports the output's status.
class SampleHold {
public:
    enum Pin { PinIn, PinTrigger, PinMode, PinOut, PinCount };
    // The int16_t base matches mode_, whose address describe hands out. The values must follow the
    // order of the "Sample,Freeze" list text.
    enum Mode : int16_t { Sample = 0, Freeze = 1 };

    SampleHold(HostCallback cb, int hostData) : host_(cb)
    {
        rec_ = InstanceRecord{};
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = &SampleHold::dispatchEntry;
        rec_.process = &SampleHold::processEntry;
        rec_.event = &SampleHold::eventEntry;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
    }
    InstanceRecord* record() { return &rec_; }

private:
    InstanceRecord rec_;
    HostCallback host_;
    float* in_ = nullptr;
    float* trigger_ = nullptr;
    int16_t mode_ = Sample;
    float* out_ = nullptr;
    float held_ = 0.0f;
    // Trigger state at the last sample processed. Without it, a trigger held high over a call
    // boundary would count as a new edge.
    bool high_ = false;
    int32_t nextClock_ = 0; // sample clock just past the last block we ran

    // The clock is passed by value inside the pointer argument, not as an address.
    void report(int status, int32_t clock)
    {
        host_(&rec_, toInt(HostRequest::SetPinStatus), PinOut, status,
              reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
    }

    // The trigger is taken to have been low before, so in Sample mode a trigger that is already
    // high on the first sample captures the input at once.
    void open()
    {
        held_ = 0.0f;
        high_ = false;
        nextClock_ = 0;
        int32_t now = host_(&rec_, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        report(mode_ == Freeze ? toInt(PinStatus::Idle) : toInt(PinStatus::Streaming), now);
    }

    void process(int offset, int count)
    {
        if (count <= 0) return;
        int32_t clock = host_(&rec_, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        // Read once, so one call runs wholly in one mode.
        const bool frozen = mode_ == Freeze;
        for (int n = offset; n < offset + count; ++n) {
            bool high = trigger_[n] > 0.1f;
            // With held_ at 0, triggers 0, 1, 1, 0, 1 and inputs 5, 6, 7, 8, 9 give outputs 0, 6,
            // 6, 6, 9.
            if (high && !high_ && !frozen) held_ = in_[n];
            // Followed in Freeze too, so a trigger that rose while frozen and is still high
            // afterwards isn't mistaken for a fresh edge.
            high_ = high;
            out_[n] = held_;
        }
        // Added as unsigned because signed overflow is undefined; the clock may wrap past
        // 2147483647.
        nextClock_ = static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(count));
    }

    void event(const HostEvent* e)
    {
        if (e->type != toInt(HostEventType::PinStatusChange) || e->extra != PinMode) return;
        // the mode decides whether the output moves from here on
        report(mode_ == Freeze ? toInt(PinStatus::Idle) : toInt(PinStatus::Streaming), nextClock_);
    }

    int describe(int index, PinDescription* d)
    {
        static const char* const names[PinCount] = {"In", "Trigger", "Mode", "Out"};
        if (index < 0 || index >= PinCount) return 0;
        d->name = names[index];
        d->direction = index == PinOut ? toInt(PinDirection::Out) : toInt(PinDirection::In);
        d->datatype = index == PinMode ? toInt(PinDatatype::Choice) : toInt(PinDatatype::Audio);
        d->defaultText = index == PinOut ? "" : "0";
        d->listText = index == PinMode ? "Sample,Freeze" : "";
        d->flags = 0;
        // Ordered like Pin. The entries differ in kind: for audio pins they point to a float
        // pointer, for Mode to the int16_t itself.
        void* vars[PinCount] = {&in_, &trigger_, &mode_, &out_};
        d->variable = vars[index];
        return 1;
    }

    // The record needs plain function pointers, which a non-static member function can't supply,
    // hence these static forwarders.
    static void SE_CALL processEntry(SEModule_base* o, int offset, int count)
    {
        reinterpret_cast<SampleHold*>(o)->process(offset, count);
    }
    static void SE_CALL eventEntry(SEModule_base* o, HostEvent* e) { reinterpret_cast<SampleHold*>(o)->event(e); }
    static int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
    {
        auto* self = reinterpret_cast<SampleHold*>(r->object);
        switch (opcode) {
        case SE_DISPATCH_OPEN: self->open(); return 1;
        // Frees the record too, since rec_ is a member; r is dangling afterwards.
        case SE_DISPATCH_CLOSE: delete self; return 1;
        case SE_DISPATCH_SET_SAMPLE_RATE:
            if (opt > 0.0f) r->sampleRate = opt;
            else if (value > 0) r->sampleRate = static_cast<float>(value);
            return 1;
        case SE_DISPATCH_SET_BLOCK_SIZE:
            if (value > 0) r->blockSize = value;
            return 1;
        case SE_DISPATCH_DESCRIBE_PIN:
            return ptr ? self->describe(index, static_cast<PinDescription*>(ptr)) : 0;
        default: return 0;
        }
    }
};

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fernhill.samplehold";
    info->name = "Sample & Hold";
    info->about = "Samples on a rising trigger; Freeze holds the output.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

// The constructor does all the wiring, so a non-null result is ready for dispatch calls. If
// allocation fails, the nothrow form yields null and the constructor never runs.
extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    SampleHold* s = new (std::nothrow) SampleHold(callback, hostData);
    return s ? s->record() : nullptr;
}
