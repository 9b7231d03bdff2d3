/*
 * Running median filter (3, 5, 9 or 15 samples) for de-glitching control
 * signals.
 *
 * Style: C++ at -O1 with randomness of its own that cannot show in the
 * output: the median is found by quickselect with random pivots, and the
 * pivot generator is seeded at Open from the C library's rand() mixed with a
 * hash of the instance's own address.  Whatever the pivots, the median is
 * the same sample, so instances agree and cuts do not matter.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Indexed by the Window choice, so the order must match the list text in describe. The sizes are
// odd, which gives each window a true middle sample.
const int kWindows[4] = {3, 5, 9, 15};
const int kMaxWindow = 15;

class Median {
public:
    InstanceRecord rec;

    static Median* make(HostCallback cb, int hostData)
    {
        Median* m = new (std::nothrow) Median;
        if (!m) return nullptr;
        // The member initialisers cover the private fields but not rec, so it is cleared by hand
        // before it is filled in.
        memset(&m->rec, 0, sizeof m->rec);
        m->rec.magic = kInstanceMagic;
        m->rec.version = kInstanceRecordVersion;
        m->rec.hostData = hostData;
        m->rec.object = reinterpret_cast<SEModule_base*>(m);
        m->rec.dispatch = dispatch;
        m->rec.process = process;
        m->rec.event = event;
        m->rec.sampleRate = 44100.0f;
        m->rec.blockSize = 1024;
        m->host_ = cb;
        m->reset();
        return m;
    }

private:
    HostCallback host_ = nullptr;
    float* in_ = nullptr;
    int32_t window_ = 0;
    float* out_ = nullptr;

    // Ring of the last 15 input samples, kept at full length whatever the window, so a switch from
    // 3 to 15 has real history to work on at once.
    float history_[kMaxWindow] = {};
    // Slot the next sample goes into; the newest sample sits just before it.
    int head_ = 0;
    uint32_t rng_ = 1;

    static uint32_t hashPointer(const void* p)
    {
        // Keeps the low 32 bits of the address, then spreads them so that instances at nearby
        // addresses get very different seeds.
        uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
        h ^= h >> 16;
        h *= 0x7feb352dU;
        h ^= h >> 15;
        h *= 0x846ca68bU;
        h ^= h >> 16;
        return h;
    }

    // Runs from make and again at Open. The zeroed history counts as input: with a window of 5,
    // the first two samples after a reset are outvoted by zeros.
    void reset()
    {
        memset(history_, 0, sizeof history_);
        head_ = 0;
        uint32_t s = static_cast<uint32_t>(rand()) ^ hashPointer(this);
        // Zero must not be used as a seed: the shifts and XORs in nextRandom turn 0 into 0, and
        // the generator would stay stuck there.
        rng_ = s ? s : 0x2545F491U;
    }

    uint32_t nextRandom()
    {
        uint32_t x = rng_;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return rng_ = x;
    }

    // k-th smallest of a[0..n), Hoare-style quickselect with random pivots
    float select(float* a, int n, int k)
    {
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            // Scans stop on elements equal to the pivot, so i and j stay inside the array and both
            // move on after each swap.
            float pivot = a[lo + static_cast<int>(nextRandom() % static_cast<uint32_t>(hi - lo + 1))];
            int i = lo, j = hi;
            while (i <= j) {
                while (a[i] < pivot) ++i;
                while (a[j] > pivot) --j;
                if (i <= j) {
                    float t = a[i];
                    a[i] = a[j];
                    a[j] = t;
                    ++i;
                    --j;
                }
            }
            // Now lo..j holds values not above the pivot and i..hi values not below it, so the
            // search goes on in the side containing k. If k lies between j and i, a[k] already
            // equals the pivot. For {3, 1, 2} with k = 1 and pivot 2, the pass leaves {2, 1, 3}
            // with j = 1, so hi becomes 1.
            if (k <= j) hi = j;
            else if (k >= i) lo = i;
            else break;
        }
        return a[k];
    }

    void run(int offset, int count)
    {
        int sel = static_cast<int16_t>(window_ & 0xFFFF);
        // An unknown choice falls back to entry 1, the 5-sample window, which is also the pin's
        // default.
        if (sel < 0 || sel > 3) sel = 1;
        const int w = kWindows[sel];
        float scratch[kMaxWindow];
        for (int i = offset; i < offset + count; ++i) {
            history_[head_] = in_[i];
            head_ = (head_ + 1) % kMaxWindow;
            // Walks back from the newest sample. Adding 2 * kMaxWindow keeps the left side of %
            // positive: head_ = 0 and k = 0 give 29 % 15 = 14, the slot just written.
            for (int k = 0; k < w; ++k) scratch[k] = history_[(head_ - 1 - k + 2 * kMaxWindow) % kMaxWindow];
            // w / 2 is the middle rank, such as 2 of 0..4. A step in the input therefore shows up
            // w / 2 samples late, once the new values hold the majority.
            out_[i] = select(scratch, w, w / 2);
        }
    }

    static void SE_CALL process(SEModule_base* o, int offset, int count)
    {
        if (count > 0) reinterpret_cast<Median*>(o)->run(offset, count);
    }

    static void SE_CALL event(SEModule_base*, HostEvent*) {}

    int describe(int index, PinDescription* d)
    {
        if (!d) return 0;
        switch (index) {
        case 0:
            d->variable = &in_;
            d->direction = toInt(PinDirection::In);
            d->datatype = toInt(PinDatatype::Audio);
            d->name = "Input";
            d->defaultText = "0";
            break;
        case 1:
            d->variable = &window_;
            d->direction = toInt(PinDirection::In);
            d->datatype = toInt(PinDatatype::Choice);
            d->name = "Window";
            d->defaultText = "1";
            break;
        case 2:
            d->variable = &out_;
            d->direction = toInt(PinDirection::Out);
            d->datatype = toInt(PinDatatype::Audio);
            d->name = "Median";
            d->defaultText = "0";
            break;
        default:
            // Leaves before listText and flags are written, so an unknown index changes nothing in
            // d.
            return 0;
        }
        d->listText = index == 1 ? "3 samples,5 samples,9 samples,15 samples" : "";
        d->flags = 0;
        return 1;
    }

    static int SE_CALL dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
    {
        Median* m = reinterpret_cast<Median*>(r->object);
        (void)value;
        (void)opt;
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open: m->reset(); return 0;
        case DispatchOpcode::Close: delete m; return 1;
        case DispatchOpcode::DescribePin: return m->describe(index, static_cast<PinDescription*>(ptr));
        // Rate and block size changes end up here too: the filter counts samples and has no buffer
        // sized by the block.
        default: return 0;
        }
    }
};

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.median.randpivot";
    info->name = "Median Filter";
    info->about = "Running median over 3 to 15 samples.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Median* m = Median::make(callback, hostData);
    // The null check comes before the address of rec is taken, so a failed allocation is reported
    // as null.
    return m ? &m->rec : nullptr;
}
