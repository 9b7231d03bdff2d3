/*
 * Four-channel stereo mixer with constant-power panning and a mute switch.
 *
 * Style: C++ built with clang at -O3.  All per-instance memory comes from a
 * small arena of malloc()ed chunks: carved at Open and at block-size changes,
 * rewound (never freed piecemeal) when the layout is rebuilt, and freed whole
 * at Close.  Pan laws use the C runtime's sinf/cosf.  Muting installs a second
 * process function (announced with ProcessFunctionChanged in the same call),
 * and every process call reports the left output's status again, the same
 * pin every time.
 */
#include <math.h>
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

constexpr int kChannels = 4;
// Pins are numbered in groups of kChannels: inputs 0 to 3, levels 4 to 7, pans 8 to 11, then mute
// 12, left 13 and right 14. describe finds the channel by subtracting the group's first index, so
// the order of the groups matters.
enum Pin : int {
    kIn0 = 0,
    kLevel0 = kIn0 + kChannels,
    kPan0 = kLevel0 + kChannels,
    kMute = kPan0 + kChannels,
    kLeft,
    kRight,
    kPinCount
};

// Bump allocator over a linked list of chunks. Pieces cannot be returned singly: rewind makes the
// whole list reusable and invalidates every pointer handed out before, while release gives the
// chunks back to the C runtime. Memory from take is not cleared.
class Arena {
public:
    ~Arena() { release(); }
    void* take(size_t bytes)
    {
        // Rounds up to a multiple of 16, so a request for 20 bytes uses 32 and the next piece
        // keeps the same alignment.
        bytes = (bytes + 15) & ~size_t(15);
        // The search starts at the current chunk and goes forward, since earlier chunks have been
        // filled or skipped. After a rewind it starts from the head again, which lets a rebuilt
        // layout reuse chunks before it calls malloc.
        for (Chunk* c = current_ ? current_ : head_; c; c = c->next) {
            if (c->size - c->used >= bytes) {
                void* p = c->data() + c->used;
                c->used += bytes;
                current_ = c;
                return p;
            }
            c->used = c->size; // skip the tail of a chunk that is too small
        }
        // A request above 16384 bytes gets a chunk of just its own size; smaller ones share a
        // 16384-byte chunk.
        size_t size = bytes > 16384 ? bytes : 16384;
        Chunk* c = static_cast<Chunk*>(malloc(sizeof(Chunk) + size));
        if (!c) return nullptr;
        c->next = nullptr;
        c->size = size;
        c->used = bytes;
        if (tail_) tail_->next = c; else head_ = c;
        tail_ = c;
        current_ = c;
        return c->data();
    }
    void rewind()
    {
        for (Chunk* c = head_; c; c = c->next) c->used = 0;
        current_ = head_;
    }
    void release()
    {
        Chunk* c = head_;
        while (c) {
            Chunk* n = c->next;
            free(c);
            c = n;
        }
        // Clearing the pointers leaves an empty arena that can be used or released again.
        head_ = tail_ = current_ = nullptr;
    }
private:
    // Header placed directly in front of its storage. The four pointer-sized fields make it 32
    // bytes on a 64-bit build, a multiple of 16, so data() is aligned as well as the block malloc
    // returned.
    struct Chunk {
        Chunk* next;
        size_t size;
        size_t used;
        size_t pad;
        unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    };
    Chunk* head_ = nullptr;
    Chunk* tail_ = nullptr;
    Chunk* current_ = nullptr;
};

struct ChannelState {
    // Gains reached so far. They chase the targets computed in mix and outlive the call, which is
    // what makes level and pan changes glide.
    float gainL, gainR; // smoothed
};

struct ProcessInfoStore {
    ProcessFunctionInfo info;
};
ProcessInfoStore g_processInfo; // the library's one record

class Mixer {
public:
    InstanceRecord rec;

    Mixer(HostCallback cb, int hostData) : host_(cb)
    {
        memset(&rec, 0, sizeof rec);
        rec.magic = kInstanceMagic;
        rec.version = kInstanceRecordVersion;
        rec.hostData = hostData;
        rec.object = reinterpret_cast<SEModule_base*>(this);
        rec.dispatch = &Mixer::dispatchEntry;
        rec.process = &Mixer::mixEntry;
        rec.event = &Mixer::eventEntry;
        rec.sampleRate = 44100.0f;
        rec.blockSize = 1024;
        // installed_ mirrors rec.process from the start; swapIfNeeded must change the two
        // together.
        installed_.function = rec.process;
    }

private:
    HostCallback host_;
    float* in_[kChannels] = {};
    float level_[kChannels] = {};
    float pan_[kChannels] = {};
    int32_t mute_ = 0; // byte pin, low byte used
    float* left_ = nullptr;
    float* right_ = nullptr;

    Arena arena_;
    ChannelState* chan_ = nullptr;
    // Scratch sums of busCapacity_ samples each, owned by the arena and replaced by each layout
    // call.
    float* busL_ = nullptr;
    float* busR_ = nullptr;
    // Samples that fit in each bus, or 0 when a piece of the layout could not be allocated.
    int busCapacity_ = 0;
    float smooth_ = 0.01f;
    bool opened_ = false;
    ProcessFunctionRecord installed_ = {};

    int request(HostRequest r, int index = 0, int value = 0, void* ptr = nullptr)
    {
        return host_(&rec, toInt(r), index, value, ptr, 0.0f);
    }

    static float sane(float v, float lo, float hi, float fallback)
    {
        if (!(v == v)) return fallback;
        return v < lo ? lo : (v > hi ? hi : v);
    }

    void layout()
    {
        // Rebuild everything the arena holds; old pieces are simply reused.
        ChannelState saved[kChannels];
        bool keep = chan_ != nullptr;
        // The gains are copied to the stack first because the rewind gives up the memory they live
        // in. Without this a block-size change would restart the glide from arbitrary values.
        if (keep) memcpy(saved, chan_, sizeof saved);
        arena_.rewind();
        chan_ = static_cast<ChannelState*>(arena_.take(sizeof(ChannelState) * kChannels));
        int cap = rec.blockSize > 0 ? rec.blockSize : 1024;
        // Larger blocks need no larger bus, since mix works through a call in pieces of
        // busCapacity_.
        if (cap > 8192) cap = 8192;
        // With 1024 samples, the 32 bytes of gains and two buses of 4096 bytes share one chunk.
        // With 2048 the second bus needs 8192 bytes but 8160 are left, so it goes into another
        // chunk.
        busL_ = static_cast<float*>(arena_.take(sizeof(float) * cap));
        busR_ = static_cast<float*>(arena_.take(sizeof(float) * cap));
        busCapacity_ = (chan_ && busL_ && busR_) ? cap : 0;
        if (chan_) {
            if (keep) memcpy(chan_, saved, sizeof saved);
            else memset(chan_, 0, sizeof(ChannelState) * kChannels);
        }
    }

    void updateSmoothing()
    {
        float sr = rec.sampleRate > 0.0f ? rec.sampleRate : 44100.0f;
        // Share of the remaining distance covered per sample. At 44100 Hz it is 1 - exp(-1 /
        // 220.5), about 0.0045, so after 5 ms some 37% of a jump is still to go. It must be
        // recomputed when the sample rate changes.
        smooth_ = 1.0f - expf(-1.0f / (0.005f * sr)); // 5 ms glide
    }

    // Tests just the low byte, so a stored 0x100 counts as not muted.
    bool muted() const { return (mute_ & 0xFF) != 0; }

    void mix(int offset, int count)
    {
        float tL[kChannels], tR[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            float lv = sane(level_[c], 0.0f, 2.0f, 0.0f);
            float p = sane(pan_[c], -1.0f, 1.0f, 0.0f);
            float angle = (p + 1.0f) * 0.78539816f; // 0 .. pi/2
            // Cosine and sine keep tL squared plus tR squared equal to the level squared. Full
            // left has angle 0 and gives 1 and 0 times the level; the centre gives 0.707 on both
            // sides, so a level of 0.7 becomes about 0.495 each.
            tL[c] = lv * cosf(angle);
            tR[c] = lv * sinf(angle);
        }
        while (count > 0) {
            // A call longer than the bus is split: 10000 samples with a capacity of 1024 take nine
            // full passes and one of 784. Targets stay fixed for the call, and the gains carry
            // over from pass to pass.
            int n = count < busCapacity_ ? count : busCapacity_;
            if (n <= 0) return; // no memory: nothing safe to do
            memset(busL_, 0, sizeof(float) * n);
            memset(busR_, 0, sizeof(float) * n);
            for (int c = 0; c < kChannels; ++c) {
                const float* x = in_[c] + offset;
                ChannelState& s = chan_[c];
                for (int i = 0; i < n; ++i) {
                    // The gains move for each sample even when the input is silent, so the glide
                    // time does not depend on the signal.
                    s.gainL += (tL[c] - s.gainL) * smooth_;
                    s.gainR += (tR[c] - s.gainR) * smooth_;
                    float v = x[i];
                    v = v > 1000.0f ? 1000.0f : (v < -1000.0f ? -1000.0f : v);
                    busL_[i] += v * s.gainL;
                    busR_[i] += v * s.gainR;
                }
            }
            // Outputs are written after the four inputs of this piece have been read, so writing
            // them cannot disturb a channel still to be summed.
            memcpy(left_ + offset, busL_, sizeof(float) * n);
            memcpy(right_ + offset, busR_, sizeof(float) * n);
            offset += n;
            count -= n;
        }
    }

    // Leaves the channel gains alone: muting cuts at once, and unmuting resumes from the gains
    // held before, gliding towards the current targets.
    void silence(int offset, int count)
    {
        for (int i = 0; i < count; ++i) left_[offset + i] = right_[offset + i] = 0.0f;
    }

    void reportLeft(PinStatus status, int count)
    {
        if (count <= 0) return;
        int clock = request(HostRequest::GetSampleClock);
        request(HostRequest::SetPinStatus, kLeft, toInt(status), reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
    }

    // Installs the process function that matches the mute switch; tells the host.
    bool swapIfNeeded()
    {
        // Returns true after a swap, and the caller must then pass the same range to the other
        // entry function so that this call already follows the switch.
        ProcessFunction want = muted() ? &Mixer::muteEntry : &Mixer::mixEntry;
        if (rec.process == want) return false;
        // Both copies are updated before the request goes out, so a host that looks them up while
        // handling it finds the new function.
        rec.process = want;
        installed_.function = want;
        request(HostRequest::ProcessFunctionChanged);
        return true;
    }

    static void SE_CALL mixEntry(SEModule_base* o, int offset, int count)
    {
        Mixer* m = reinterpret_cast<Mixer*>(o);
        if (count <= 0) return;
        // One hop is enough: muteEntry finds its own function already installed and goes straight
        // on to write silence.
        if (m->swapIfNeeded()) { muteEntry(o, offset, count); return; }
        m->mix(offset, count);
        m->reportLeft(PinStatus::Streaming, count);
    }

    static void SE_CALL muteEntry(SEModule_base* o, int offset, int count)
    {
        Mixer* m = reinterpret_cast<Mixer*>(o);
        if (count <= 0) return;
        if (m->swapIfNeeded()) { mixEntry(o, offset, count); return; }
        m->silence(offset, count);
        m->reportLeft(PinStatus::Idle, count);
    }

    static void SE_CALL eventEntry(SEModule_base* o, HostEvent* e)
    {
        (void)o;
        (void)e; // levels and pans are read at each call; nothing to queue
    }

    int describe(int index, PinDescription* d)
    {
        static const char* const inNames[] = {"In 1", "In 2", "In 3", "In 4"};
        static const char* const levelNames[] = {"Level 1", "Level 2", "Level 3", "Level 4"};
        static const char* const panNames[] = {"Pan 1", "Pan 2", "Pan 3", "Pan 4"};
        if (!d || index < 0 || index >= kPinCount) return 0;
        d->flags = 0;
        d->listText = "";
        d->direction = toInt(PinDirection::In);
        if (index < kLevel0) {
            d->variable = &in_[index - kIn0];
            d->datatype = toInt(PinDatatype::Audio);
            d->name = inNames[index - kIn0];
            d->defaultText = "0";
        } else if (index < kPan0) {
            // Index 6 is 6 - 4 = 2, so it maps to level_[2] and the name "Level 3".
            d->variable = &level_[index - kLevel0];
            d->datatype = toInt(PinDatatype::Float);
            d->name = levelNames[index - kLevel0];
            d->defaultText = "0.7";
        } else if (index < kMute) {
            d->variable = &pan_[index - kPan0];
            d->datatype = toInt(PinDatatype::Float);
            d->name = panNames[index - kPan0];
            d->defaultText = "0";
        } else if (index == kMute) {
            d->variable = &mute_;
            d->datatype = toInt(PinDatatype::Byte);
            d->name = "Mute";
            d->defaultText = "0";
        } else {
            d->variable = index == kLeft ? &left_ : &right_;
            d->direction = toInt(PinDirection::Out);
            d->datatype = toInt(PinDatatype::Audio);
            d->name = index == kLeft ? "Left" : "Right";
            d->defaultText = "0";
        }
        return 1;
    }

    int dispatch(int opcode, int index, int value, void* ptr, float opt)
    {
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open:
            // With chan_ null, layout zeroes the gains instead of keeping them, so the mix fades
            // in from silence after Open.
            chan_ = nullptr; // a fresh start, also on a second Open
            layout();
            updateSmoothing();
            opened_ = true;
            return 0;
        case DispatchOpcode::SetSampleRate:
            if (opt > 0.0f) rec.sampleRate = opt;
            else if (value > 0) rec.sampleRate = static_cast<float>(value);
            updateSmoothing();
            return 0;
        case DispatchOpcode::SetBlockSize:
            if (value > 0) rec.blockSize = value;
            // Before Open the size is just stored, and Open builds the first layout from it. Later
            // changes rebuild the layout and keep the gains.
            if (opened_) layout();
            return 0;
        case DispatchOpcode::DescribePin:
            return describe(index, static_cast<PinDescription*>(ptr));
        case DispatchOpcode::GetProcessFunctionInfo:
            g_processInfo.info.one = 1;
            g_processInfo.info.recordSize = sizeof(ProcessFunctionRecord);
            // Points at the live record, not a copy, so a later swap shows through it.
            g_processInfo.info.current = &installed_;
            g_processInfo.info.zero = 0;
            return static_cast<int>(reinterpret_cast<intptr_t>(&g_processInfo.info));
        default:
            return 0;
        }
    }

    static int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
    {
        Mixer* m = reinterpret_cast<Mixer*>(r->object);
        // Close is handled here, outside the member dispatch, because delete destroys the object
        // along with the record r points to; nothing may touch either afterwards.
        if (opcode == toInt(DispatchOpcode::Close)) {
            delete m; // the arena goes with it
            return 1;
        }
        return m->dispatch(opcode, index, value, ptr, opt);
    }
};

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.mixer.arena";
    info->name = "Stereo Mixer";
    info->about = "Four inputs, level and constant-power pan each, with mute.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Mixer* m = new (std::nothrow) Mixer(callback, hostData);
    // rec lives inside the Mixer, so the returned pointer stays valid until Close deletes the
    // object.
    return m ? &m->rec : nullptr;
}
