// Two-input logic gate (AND, OR, XOR by a choice). An input the host reports
// Idle reads as low without touching its block.
#include <vector>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Sizes both the pointer array and status_, so the two stay in step.
constexpr int kInputs = 2;
// kA and kB double as indices into in and status_, so they must stay 0 and 1.
enum Pin { kA = 0, kB, kFunc, kOut };
// The values are positions in the choice list that describe returns; reordering one means
// reordering the other.
enum Func : int16_t { kAnd = 0, kOr, kXor };

// One gate instance. The host's status events land in status_ through event, and process consults
// them to decide which input blocks to read before combining the two levels. gateProcess,
// gateEvent and gateDispatch are the plain functions through which the host's calls reach it.
class Gate {
public:
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* in[kInputs] = {nullptr, nullptr};
    int16_t func = kAnd;
    float* out = nullptr;

    Gate() : status_(kInputs, toInt(PinStatus::Streaming)) {}

    void process(int offset, int count)
    {
        // Taken once per call, so a status holds for the whole range being processed.
        const bool liveA = status_[kA] != toInt(PinStatus::Idle);
        const bool liveB = status_[kB] != toInt(PinStatus::Idle);
        for (int i = offset; i < offset + count; ++i) {
            // The && stops at a false liveA, so an idle input's pointer is not followed. A sample
            // counts as high above 0.1.
            bool a = liveA && in[kA][i] > 0.1f;
            bool b = liveB && in[kB][i] > 0.1f;
            // A value of func other than kOr or kXor falls through to AND. For a high and b low,
            // AND gives low while OR and XOR give high; with both high, XOR alone gives low.
            bool y = func == kOr ? (a || b) : func == kXor ? (a != b) : (a && b);
            out[i] = y ? 0.5f : 0.0f;
        }
    }

    void event(const HostEvent& ev)
    {
        // kFunc is 2, one past the last slot of status_, so its status events have to be dropped
        // before the lookup below.
        if (ev.type != toInt(HostEventType::PinStatusChange) || ev.extra == kFunc) return;
        status_.at(ev.extra) = ev.value;
    }

    int describe(int index, PinDescription* d)
    {
        // Set ahead of the switch so that the Function case can replace it with its list.
        d->listText = "";
        switch (index) {
        case kA: d->variable = &in[0]; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "A"; d->defaultText = "0"; break;
        case kB: d->variable = &in[1]; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "B"; d->defaultText = "0"; break;
        case kFunc: d->variable = &func; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE; d->name = "Function"; d->defaultText = "0"; d->listText = "AND,OR,XOR"; break;
        case kOut: d->variable = &out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; break;
        default: return 0;
        }
        d->flags = 0;
        return 1;
    }

private:
    // Last reported status per audio input. Both start as Streaming, so the blocks are read until
    // the host says otherwise.
    std::vector<int> status_;
};

void SE_CALL gateProcess(SEModule_base* o, int offset, int count) { reinterpret_cast<Gate*>(o)->process(offset, count); }
void SE_CALL gateEvent(SEModule_base* o, HostEvent* ev) { reinterpret_cast<Gate*>(o)->event(*ev); }

int SE_CALL gateDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    auto* g = reinterpret_cast<Gate*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN: return 1;
    // The object came from new, so it goes back through delete, taking the vector and the record r
    // with it.
    case SE_DISPATCH_CLOSE: delete g; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value); return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    // Without a description to fill in, the request is answered with 0, the same answer as for an
    // unknown pin.
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? g->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "boolean.gate2";
    info->name = "Logic Gate";
    info->about = "AND, OR or XOR of two gates.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Gate* g = new (std::nothrow) Gate();
    if (!g) return nullptr;
    g->host = cb;
    g->rec.magic = kInstanceMagic;
    g->rec.version = kInstanceRecordVersion;
    g->rec.hostData = hostData;
    // The callbacks cast this pointer back to Gate, so it must be the address of the whole object.
    g->rec.object = reinterpret_cast<SEModule_base*>(g);
    g->rec.dispatch = gateDispatch;
    g->rec.process = gateProcess;
    g->rec.event = gateEvent;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    return &g->rec;
}
