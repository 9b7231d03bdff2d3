// Sine oscillator, 1 V/octave around middle C, with linear FM and two folded
// shapes.
//
// The sine comes from a 4096-point table that a worker thread of the
// instance fills after Open. Until the worker is done the process call works
// out each point itself with the same function the worker uses, so the
// output is the same to the bit whether or not the table is ready. The
// worker never talks to the host; Close waits for it.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <xmmintrin.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kTableBits = 12;
constexpr uint32_t kTableSize = 1u << kTableBits;

// One point of the table: an odd polynomial on [-pi/2, pi/2], folded.
__attribute__((noinline)) float sinePoint(uint32_t i)
{
    // A quarter wave is 1024 points. Index 1536 folds to 2048 - 1536 = 512, or pi/4, giving about
    // 0.707; index 3072 becomes 1024 with a negative sign, giving about -1; index 4096 wraps to 0.
    const float quarter = static_cast<float>(kTableSize / 4);
    uint32_t q = i & (kTableSize - 1);
    float sign = 1.0f;
    if (q >= kTableSize / 2) {
        sign = -1.0f;
        q -= kTableSize / 2;
    }
    if (q > kTableSize / 4)
        q = kTableSize / 2 - q;
    float x = static_cast<float>(q) / quarter * 1.57079633f;
    float x2 = x * x;
    float p = x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333310e-3f + x2 * (-1.9840874e-4f + x2 * 2.7525562e-6f))));
    return sign * p;
}

// Shared by the process call and the worker. The worker writes table and then ready, and nothing
// else here, so ready is the one member that needs to be atomic.
struct Osc {
    InstanceRecord rec;
    HostCallback host;

    float pitch = 0.0f;
    float* fm = nullptr;
    int16_t shape = 0;
    float* out = nullptr;

    double fs = 44100.0;
    uint32_t phase = 0;

    // The extra last entry equals entry 0, so interpolating from index 4095 can read index 4096
    // without wrapping.
    float table[kTableSize + 1];
    std::atomic<int> ready{0};
    unsigned int workerCsr = 0;
    bool workerStarted = false;
#if defined(_WIN32)
    HANDLE worker = nullptr;
#else
    pthread_t worker{};
#endif

    float point(uint32_t i) const
    {
        // The acquire load pairs with the release store in fill: a reader that sees 1 also sees
        // every table entry. Two calls for one sample may fall on either side of the switch, which
        // is harmless because both sources give the same value.
        return ready.load(std::memory_order_acquire) ? table[i] : sinePoint(i);
    }

    void fill()
    {
        _mm_setcsr(workerCsr); // the host's rounding, so every point is the one process would compute
        for (uint32_t i = 0; i <= kTableSize; ++i)
            table[i] = sinePoint(i);
        ready.store(1, std::memory_order_release);
    }

#if defined(_WIN32)
    static DWORD WINAPI run(LPVOID p)
    {
        static_cast<Osc*>(p)->fill();
        return 0;
    }
#else
    static void* run(void* p)
    {
        static_cast<Osc*>(p)->fill();
        return nullptr;
    }
#endif

    void startWorker()
    {
        // A second Open neither starts another thread nor refills a finished table.
        if (workerStarted || ready.load())
            return;
        // Takes the calling thread's SSE control word for the worker. The mask drops the six
        // sticky exception flags and keeps the rounding and denormal modes.
        workerCsr = _mm_getcsr() & ~0x3Fu;
#if defined(_WIN32)
        worker = CreateThread(nullptr, 64 * 1024, &Osc::run, this, 0, nullptr);
        workerStarted = worker != nullptr;
#else
        // If no thread can be created, ready stays 0 and point goes on computing each value
        // directly, so the failure costs speed but not output.
        workerStarted = pthread_create(&worker, nullptr, &Osc::run, this) == 0;
#endif
    }

    void joinWorker()
    {
        // Tests workerStarted rather than ready: a finished thread must still be joined to release
        // its resources.
        if (!workerStarted)
            return;
#if defined(_WIN32)
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
#else
        pthread_join(worker, nullptr);
#endif
        workerStarted = false;
    }

    static float clean(float v, float fallback)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return (u & 0x7f800000u) == 0x7f800000u ? fallback : v;
    }

    void run(int offset, int count)
    {
        // Only a call starting at offset 0 reports the output pin, index 3; later parts of the
        // same block do not.
        if (offset == 0) {
            int clock = host(&rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
            host(&rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING,
                 reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
        }
        const float* mod = fm + offset;
        float* dst = out + offset;
        double base = clean(pitch, 0.0f);
        // Caps the frequency at 45% of the sample rate, 19845 Hz at 44100, which also keeps the
        // phase step below 2^32.
        const double top = 0.45 * fs;
        for (int i = 0; i < count; ++i) {
            // Modulation is added in volts before the power of two, so a sample of 0.1 is 1 V and
            // raises the pitch by one octave. NaN or infinity in either input counts as 0.
            double volts = base + 10.0 * clean(mod[i], 0.0f);
            if (volts > 12.0)
                volts = 12.0;
            if (volts < -12.0)
                volts = -12.0;
            double hz = 261.6255653 * std::pow(2.0, volts);
            if (hz > top)
                hz = top;
            // The full 32-bit range is one cycle, so phase += inc wraps by unsigned overflow with
            // no test. At 0 V and 44100 Hz the step is about 25.48 million, or one cycle in about
            // 168.6 samples.
            uint32_t inc = static_cast<uint32_t>(hz / fs * 4294967296.0);
            // The top 12 bits pick the point and the low 20 are the fraction: phase 0x00180000
            // gives idx 1 and frac 0.5.
            uint32_t idx = phase >> (32 - kTableBits);
            float frac = static_cast<float>(phase & ((1u << (32 - kTableBits)) - 1)) * (1.0f / (1u << (32 - kTableBits)));
            float a = point(idx), b = point(idx + 1);
            float s = a + (b - a) * frac;
            switch (shape) {
            case 1: s = s > 0.0f ? s : 0.0f; break;
            case 2: s = s < 0.0f ? -s : s; break;
            default: break;
            }
            dst[i] = 0.5f * s;
            phase += inc;
        }
    }
};

void SE_CALL osc_process(SEModule_base* o, int offset, int count)
{
    if (count > 0)
        reinterpret_cast<Osc*>(o)->run(offset, count);
}

void SE_CALL osc_event(SEModule_base*, HostEvent*) {}

int SE_CALL osc_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Osc* o = reinterpret_cast<Osc*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        o->phase = 0;
        o->startWorker();
        return 0;
    case SE_DISPATCH_CLOSE:
        // Must come before the destructor, because the worker may still be writing to table inside
        // this object.
        o->joinWorker();
        // The object was built by placement new in raw memory, so it is destroyed and released in
        // two steps to match makeModule.
        o->~Osc();
        ::operator delete(o);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        // run uses the double in fs, while the record gets a float copy; both change together or
        // not at all.
        double fs = opt > 0.0f ? opt : value;
        if (fs > 0.0) {
            o->fs = fs;
            r->sampleRate = static_cast<float>(fs);
        }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value > 0 ? value : (opt >= 1.0f ? static_cast<int>(opt) : r->blockSize);
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN: {
        auto* d = static_cast<PinDescription*>(ptr);
        if (!d || index < 0 || index > 3)
            return 0;
        static const char* const names[] = {"Pitch (V)", "FM", "Shape", "Out"};
        static const char* const defaults[] = {"0", "0", "0", nullptr};
        static const int32_t dirs[] = {SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_OUT};
        static const int32_t types[] = {SE_DATATYPE_FLOAT, SE_DATATYPE_AUDIO, SE_DATATYPE_CHOICE, SE_DATATYPE_AUDIO};
        // The five arrays share the pin index, so their order must stay the same. This one is not
        // static because its addresses belong to one instance.
        void* vars[] = {&o->pitch, &o->fm, &o->shape, &o->out};
        d->variable = vars[index];
        d->direction = dirs[index];
        d->datatype = types[index];
        d->name = names[index];
        d->defaultText = defaults[index];
        d->listText = index == 2 ? "Sine,Half-wave,Full-wave" : "";
        d->flags = 0;
        return 1;
    }
    default:
        return 0; // GetProcessFunctionInfo included: no information
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.table-sine";
    info->name = "Table Sine";
    info->about = "1 V/oct sine with FM.";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    void* mem = ::operator new(sizeof(Osc), std::nothrow);
    if (!mem)
        return nullptr;
    Osc* o = new (mem) Osc;
    // Construction leaves rec without values, so it is cleared before its known fields are set.
    std::memset(&o->rec, 0, sizeof o->rec);
    o->rec.magic = SE_INSTANCE_MAGIC;
    o->rec.version = SE_INSTANCE_RECORD_VERSION;
    o->rec.hostData = hostData;
    o->rec.object = reinterpret_cast<SEModule_base*>(o);
    o->rec.dispatch = osc_dispatch;
    o->rec.process = osc_process;
    o->rec.event = osc_event;
    o->rec.sampleRate = 44100.0f;
    o->rec.blockSize = 1024;
    o->host = cb;
    return &o->rec;
}
