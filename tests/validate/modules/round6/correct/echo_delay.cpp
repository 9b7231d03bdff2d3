// Feedback delay up to one second. The line lives in a private heap on
// Windows (destroyed whole at Close) and in mapped pages on Linux; it is
// sized at Open and again whenever the sample rate changes, never while
// audio runs.
#include <stdint.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#include <windows.h>
// Builds a delay instance and hands the host a record of callbacks that sits inside it. The host
// drives it through delayDispatch: pin descriptions give out the addresses of the instance's own
// fields, Open allocates the line, and delayProcess reads those fields and treats the line as a
// ring. Until the line exists, processing yields silence. Close releases the line, its heap and
// finally the instance, so the record is gone after that call.
#define EXPORT extern "C" __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

class Memory {
public:
    bool init()
    {
#ifdef _WIN32
        // A maximum size of zero makes the heap growable, which matters at 400000 Hz, where the
        // line takes 400002 floats.
        heap_ = HeapCreate(0, 0, 0);
        return heap_ != nullptr;
#else
        return true;
#endif
    }
    void* get(size_t n)
    {
#ifdef _WIN32
        return HeapAlloc(heap_, HEAP_ZERO_MEMORY, n);
#else
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, so it is turned into the null that callers test for.
        return p == MAP_FAILED ? nullptr : p;
#endif
    }
    // n must be the size passed to get(), because munmap needs it. Null is accepted, which lets
    // the first resize() run with no line yet.
    void put(void* p, size_t n)
    {
        if (!p) return;
#ifdef _WIN32
        (void)n;
        HeapFree(heap_, 0, p);
#else
        munmap(p, n);
#endif
    }
    void done()
    {
#ifdef _WIN32
        if (heap_) HeapDestroy(heap_); // takes every block still in it
        heap_ = nullptr;
#endif
    }
private:
#ifdef _WIN32
    HANDLE heap_; // zero until init(): the instance is zero-filled
#endif
};

struct Delay {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float timeMs;
    float feedback;
    float* out;
    Memory mem;
    float* line;
    size_t lineBytes;
    int length; // samples in the line
    int write;
    float rate;
    bool tell;

    // Drops the old line and its echoes and starts a zeroed one. The old block must go back before
    // lineBytes is overwritten, since put() needs its original size.
    void resize()
    {
        mem.put(line, lineBytes);
        // The spare samples keep a full second inside the ring: 44100 Hz gives 44102 samples, and
        // the longest lag, 44100, stays below that.
        length = static_cast<int>(rate) + 2;
        lineBytes = static_cast<size_t>(length) * sizeof(float);
        line = static_cast<float*>(mem.get(lineBytes));
        // A zero length goes with a missing line; delayProcess checks both and writes silence.
        if (!line) length = 0;
        write = 0;
    }
};

inline float clean(float v, float lo, float hi, float nanValue)
{
    // NaN must be caught first: it fails both comparisons below and would be returned unchanged.
    if (v != v) return nanValue;
    return v < lo ? lo : v > hi ? hi : v;
}

void SE_CALL delayProcess(SEModule_base* o, int offset, int count)
{
    Delay& d = *reinterpret_cast<Delay*>(o);
    if (count <= 0) return;
    if (!d.line || d.length < 2) {
        for (int i = 0; i < count; ++i) d.out[offset + i] = 0.0f;
        return;
    }
    // 250 ms at 44100 Hz gives a lag of 11025 samples.
    int lag = static_cast<int>(clean(d.timeMs, 1.0f, 1000.0f, 250.0f) * d.rate * 0.001f);
    // With a lag of 0 the read would land on the cell about to be written, which holds the oldest
    // sample in the ring.
    if (lag < 1) lag = 1;
    if (lag > d.length - 1) lag = d.length - 1;
    // The 0.95 ceiling makes the echoes decay: with input held to 10, the line settles at no more
    // than 10 / (1 - 0.95) = 200.
    const float fb = clean(d.feedback, 0.0f, 0.95f, 0.0f);
    for (int i = 0; i < count; ++i) {
        int rd = d.write - lag;
        // With write at 100, lag 11025 and length 44102, rd goes from -10925 to 33177.
        if (rd < 0) rd += d.length;
        const float y = d.line[rd];
        const float x = clean(d.in[offset + i], -10.0f, 10.0f, 0.0f);
        d.line[d.write] = x + y * fb;
        if (++d.write == d.length) d.write = 0;
        d.out[offset + i] = y;
    }
    // Runs once after Open, in the first call that has a line and a positive count. Pin 3 is Out.
    if (d.tell) {
        const int clock = d.host(&d.rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
        d.host(&d.rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING,
               reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
        d.tell = false;
    }
}

void SE_CALL delayEvent(SEModule_base*, HostEvent*) {}

int SE_CALL delayDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Delay& d = *reinterpret_cast<Delay*>(r->object);
    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN: {
        if (index < 0 || index > 3) return 0;
        auto* p = static_cast<PinDescription*>(ptr);
        static const char* const names[] = {"In", "Time (ms)", "Feedback", "Out"};
        static const char* const defs[] = {"0", "250", "0.4", nullptr};
        // These are addresses of fields, so an audio pin gives the host the place where the buffer
        // pointer is kept, while the other pins expose the float itself.
        void* vars[] = {&d.in, &d.timeMs, &d.feedback, &d.out};
        p->variable = vars[index];
        p->direction = index == 3 ? SE_PIN_OUT : SE_PIN_IN;
        p->datatype = (index == 0 || index == 3) ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
        p->name = names[index];
        p->defaultText = defs[index];
        p->listText = nullptr;
        p->flags = 0;
        return 1;
    }
    case SE_DISPATCH_OPEN:
        d.resize();
        d.tell = true;
        return 0;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        // opt wins over value, and the current rate is the fallback. A NaN in opt fails the
        // comparison and falls through.
        float f = opt > 0.0f ? opt : value > 0 ? static_cast<float>(value) : r->sampleRate;
        if (!(f >= 1.0f && f <= 400000.0f)) return 0;
        r->sampleRate = f;
        if (f != d.rate) {
            d.rate = f;
            // Before Open the rate is just stored, and Open sizes the line from it. An unchanged
            // rate leaves the echoes alone.
            if (d.line) d.resize(); // open already: a fresh line at the new rate
        }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 0;
    case SE_DISPATCH_CLOSE:
        d.mem.put(d.line, d.lineBytes);
        // The heap handle lives inside d, so the heap has to go before the instance's own memory.
        d.mem.done();
#ifdef _WIN32
        HeapFree(GetProcessHeap(), 0, &d);
#else
        munmap(&d, sizeof(Delay));
#endif
        return 1;
    default:
        return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "echo-delay";
    info->name = "Echo";
    info->about = "Feedback delay line, up to one second";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
#ifdef _WIN32
    void* raw = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Delay));
#else
    void* raw = mmap(nullptr, sizeof(Delay), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) raw = nullptr;
#endif
    if (!raw) return nullptr;
    memset(raw, 0, sizeof(Delay));
    Delay* d = static_cast<Delay*>(raw);
    if (!d->mem.init()) {
#ifdef _WIN32
        HeapFree(GetProcessHeap(), 0, raw);
#else
        munmap(raw, sizeof(Delay));
#endif
        return nullptr;
    }
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    // The callbacks cast this pointer straight back to Delay, so it must be the address of the
    // whole struct.
    d->rec.object = reinterpret_cast<SEModule_base*>(d);
    d->rec.dispatch = delayDispatch;
    d->rec.process = delayProcess;
    d->rec.event = delayEvent;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = cb;
    d->timeMs = 250.0f;
    d->feedback = 0.4f;
    d->rate = 44100.0f;
    return &d->rec;
}
