// Short delay with feedback (comb), up to 20 ms: flanger and doubler
// territory. The line is sized for the sample rate; a rate change while
// running keeps what the line holds.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include "records.h"

#ifdef _WIN32
// A feedback comb: each output sample is what entered a circular line some samples earlier, and
// the line takes in the input plus a share of that output. Opening allocates the line for the
// current sample rate and must come before any audio call, since the length is zero until then and
// the index arithmetic divides by it. A rate set before opening is merely stored; one set
// afterwards goes through resize first. The write index and line contents carry over between audio
// calls.
#define DELAY_EXPORT extern "C" __declspec(dllexport)
#else
#define DELAY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr float kMaxSeconds = 0.020f;

struct Delay {
    enum { In, Time, Feedback, Out, Pins };

    InstanceRecord rec{};
    HostCallback host{};
    float* in{};
    float timeMs{10.0f};
    float feedback{0.3f};
    float* out{};

    float* line{};
    size_t len{};
    size_t w{};
    bool open{}, announced{};

    // The two extra slots leave room for the longest delay below the length. At 44100 Hz, 20 ms is
    // 882 samples and the line has 884.
    static size_t lengthFor(float rate) { return static_cast<size_t>(std::ceil(kMaxSeconds * rate)) + 2; }

    ~Delay() { delete[] line; }

    // Freeing first lets a second open replace the line without leaking it; on the first open the
    // pointer is null, which delete[] accepts. The new line is zeroed, so the output is silent
    // until the first input has passed through.
    void start()
    {
        delete[] line;
        len = lengthFor(rec.sampleRate);
        line = new float[len]();
        w = 0;
        open = true;
        announced = false;
    }

    // called on a rate change while open: resize, keeping the recent past
    void resize(float rate)
    {
        const size_t n = lengthFor(rate);
        // Nearby rates can round to one length, and then the line and write index stay as they
        // are.
        if (n == len) return;
        float* old = line;
        const size_t oldLen = len;
        delete[] line;
        line = new float[n]();
        const size_t keep = std::min(oldLen, n);
        for (size_t i = 0; i < keep; ++i) line[i] = old[(w + oldLen - keep + i) % oldLen];
        len = n;
        w = keep % n;
    }

    void run(int offset, int count)
    {
        if (count <= 0) return;
        if (!announced) {
            int c = host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            host(&rec, toInt(HostRequest::SetPinStatus), Out, toInt(PinStatus::Streaming),
                 reinterpret_cast<void*>(static_cast<intptr_t>(c)), 0.0f);
            announced = true;
        }
        float ms = timeMs;
        // The negated tests here and for feedback also turn NaN into the lower limit.
        if (!(ms >= 0.05f)) ms = 0.05f;
        if (ms > kMaxSeconds * 1000.0f) ms = kMaxSeconds * 1000.0f;
        float fb = feedback;
        if (!(fb >= 0.0f)) fb = 0.0f;
        // Staying below 1 makes each trip round the loop quieter, so echoes die away.
        if (fb > 0.95f) fb = 0.95f;
        size_t d = static_cast<size_t>(ms * 0.001f * rec.sampleRate);
        if (d < 1) d = 1;
        // The delay must lie between 1 and len - 1. Zero or len would both read the slot about to
        // be overwritten, and more than len could wrap the unsigned subtraction below.
        if (d > len - 1) d = len - 1;
        for (int i = offset; i < offset + count; ++i) {
            float x = in[i];
            // A NaN or infinity in the line would keep coming back through the feedback, so it
            // enters as silence.
            if (!std::isfinite(x)) x = 0.0f;
            // Adding len before subtracting keeps the index from going below zero. With len 884, w
            // 100 and a delay of 441, the slot read is 543.
            const float y = line[(w + len - d) % len];
            line[w] = x + fb * y;
            w = (w + 1) % len;
            out[i] = y;
        }
    }

    int describe(int index, PinDescription* p)
    {
        static const char* const names[Pins] = {"In", "Time (ms)", "Feedback", "Out"};
        static const char* const defaults[Pins] = {"0", "10", "0.3", ""};
        if (index < 0 || index >= Pins) return 0;
        // The order must match the pin enum, as must the two text tables above.
        void* vars[Pins] = {&in, &timeMs, &feedback, &out};
        p->variable = vars[index];
        p->direction = index == Out ? toInt(PinDirection::Out) : toInt(PinDirection::In);
        p->datatype = (index == Time || index == Feedback) ? toInt(PinDatatype::Float) : toInt(PinDatatype::Audio);
        p->name = names[index];
        p->defaultText = defaults[index];
        p->listText = "";
        p->flags = 0;
        return 1;
    }
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count) { reinterpret_cast<Delay*>(o)->run(offset, count); }
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    auto* m = reinterpret_cast<Delay*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN: m->start(); return 1;
    // The destructor frees the line along with the instance.
    case SE_DISPATCH_CLOSE: delete m; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float rate = opt > 0.0f ? opt : (value > 0 ? static_cast<float>(value) : 0.0f);
        if (rate > 0.0f) {
            // Before opening there is no line to resize; start sizes it from the stored rate.
            if (m->open) m->resize(rate);
            r->sampleRate = rate;
        }
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? m->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

DELAY_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "ashgrove.delay20";
    info->name = "Short Delay";
    info->about = "Comb delay up to 20 ms.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

DELAY_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The non-throwing form turns a failed allocation into a null return instead of an exception
    // crossing the C interface.
    auto* m = new (std::nothrow) Delay;
    if (!m) return nullptr;
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    return &m->rec;
}
