// Short events to pitch CV: the low 7 bits of a short event's value are a
// note number, which becomes 1 V per octave (note 60 = 0 V) plus a
// transpose input. The new pitch is taken at the start of the next process
// call, so it lands on a block boundary the host chose.
#include <cstdint>
#include <cstring>
#include <new>

#include "records.h"

namespace {

// Fills two output blocks with a constant pitch and a constant gate level per process call. The
// event handler makes no change to the sound itself; applyPending turns what it recorded into a
// note and a gate when the next process call begins, and both then hold until another event. The
// host enters through static functions stored in the record, which recover the instance from the
// object pointer. makeModule creates the instance and the close operation deletes it.
enum : int { kTranspose, kPitchOut, kGateOut, kPins };

class NoteToCv {
public:
    NoteToCv(HostCallback cb, int hostData)
    {
        // Clears the record alone; the members with initialisers already have their values when
        // this body runs.
        std::memset(&rec_, 0, sizeof rec_);
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        // from() reverses this cast, so object must keep pointing at the NoteToCv itself.
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = &NoteToCv::dispatch;
        rec_.process = &NoteToCv::process;
        rec_.event = &NoteToCv::event;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
        host_ = cb;
    }
    // The record is part of the object, so this pointer lasts only until the close operation.
    InstanceRecord* record() { return &rec_; }

private:
    static NoteToCv* from(SEModule_base* o) { return reinterpret_cast<NoteToCv*>(o); }

    void applyPending()
    {
        if (!pending_)
            return;
        // A value of 0x643C gives note 0x3C, which is 60, and velocity 0x64, which is 100, so the
        // gate opens. 0x003C is the same note with the gate closed.
        const int note = pending_->value & 0x7F;
        const bool on = ((pending_->value >> 8) & 0x7F) != 0; // velocity 0 is a release
        // Cleared so that the same event is not applied again by a later call.
        pending_ = nullptr;
        note_ = note;
        // On the scale used for the pitch, a tenth per volt, an open gate is 5 V.
        gate_ = on ? 0.5f : 0.0f;
    }

    static void SE_CALL process(SEModule_base* o, int offset, int count)
    {
        NoteToCv* n = from(o);
        n->applyPending();
        float t = n->transpose_;
        // NaN fails the comparison and ends up at -5.
        if (!(t > -5.0f)) t = -5.0f;
        if (t > 5.0f) t = 5.0f;
        // Twelve notes make one volt, and one volt is 0.1 in the output: note 72 with no transpose
        // gives 0.1, as does note 48 with a transpose of 2. The float divisor matters, since
        // integer division would lose the semitones.
        const float cv = ((n->note_ - 60) / 12.0f + t) * 0.1f;
        for (int i = offset; i < offset + count; ++i) {
            n->pitch_[i] = cv;
            n->gate_out_[i] = n->gate_;
        }
    }

    static void SE_CALL event(SEModule_base* o, HostEvent* e)
    {
        if (e->type == toInt(HostEventType::ShortEvent))
            from(o)->pending_ = e; // picked up by the next process call
    }

    static int SE_CALL dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
    {
        NoteToCv* n = from(r->object);
        switch (op) {
        case SE_DISPATCH_OPEN:
            n->pending_ = nullptr;
            n->note_ = 60;
            n->gate_ = 0.0f;
            return 0;
        case SE_DISPATCH_CLOSE:
            // Frees the record along with the object, so r must not be touched afterwards either.
            delete n;
            return 1;
        case SE_DISPATCH_SET_SAMPLE_RATE:
            r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
            return 0;
        case SE_DISPATCH_SET_BLOCK_SIZE:
            r->blockSize = value;
            return 0;
        case SE_DISPATCH_DESCRIBE_PIN:
            return n->describe(index, static_cast<PinDescription*>(ptr));
        }
        return 0;
    }

    int describe(int index, PinDescription* d)
    {
        if (!d || index < 0 || index >= kPins)
            return 0;
        d->listText = nullptr;
        // Stays null for both outputs; the transpose input sets its own text below.
        d->defaultText = nullptr;
        d->flags = 0;
        switch (index) {
        case kTranspose:
            d->variable = &transpose_;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Transpose";
            d->defaultText = "0";
            break;
        case kPitchOut:
            d->variable = &pitch_;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Pitch";
            break;
        default:
            d->variable = &gate_out_;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Gate";
            break;
        }
        return 1;
    }

    InstanceRecord rec_;
    HostCallback host_;
    float transpose_ = 0.0f;
    float* pitch_ = nullptr;
    float* gate_out_ = nullptr;
    const HostEvent* pending_ = nullptr;
    int note_ = 60;
    float gate_ = 0.0f;
};

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "notecv.brandt";
    info->name = "Note to CV";
    info->about = "Short events to 1 V/oct pitch and gate";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // With nothrow, a failed allocation gives null instead of an exception leaving a function with
    // C linkage.
    NoteToCv* n = new (std::nothrow) NoteToCv(callback, hostData);
    return n ? n->record() : nullptr;
}
