// Pitch quantizer: snaps a 1 V/oct control voltage to the nearest note of a
// scale, with a root note (a byte, taken modulo 12) and an octave shift.
// A second output gives a 1 ms pulse whenever the quantized note changes.
//
// Built with fast maths. Denormals are flushed for the length of a process
// call: the call sets flush-to-zero and denormals-are-zero and puts the
// host's MXCSR back before it returns. NaN and infinity are told apart by
// their bits, since fast maths assumes there are none.
#include <cstdint>
#include <cstring>
#include <new>
#include <xmmintrin.h>

#include "records.h"

namespace {

// Turns a control voltage into whole semitones, moves them to a degree of the chosen scale and
// marks each change of note with a pulse. makeModule builds an instance and hands the host its
// record; after that the host calls qDispatch for set-up and qProcess for audio. Controls and
// buffer addresses reach the code through the fields whose addresses DescribePin gives out, so the
// pins must be described and filled before audio runs. lastNote and pulseLeft live on between
// calls, which lets a pulse run across block borders.
enum : int { kIn, kScale, kRoot, kOctave, kOut, kTrig, kPinCount };

// Bit n allows the note n semitones above the root. Bit 0 is set in each mask, so snap finds a
// degree for any input. The order must match the "Scale" list text in DescribePin.
constexpr uint16_t kScales[] = {
    0x0FFF,                                                                 // chromatic
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7) | (1 << 9) | (1 << 11), // major
    (1 << 0) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 7) | (1 << 8) | (1 << 10), // natural minor
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 7) | (1 << 9),                   // major pentatonic
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 6) | (1 << 8) | (1 << 10),       // whole tone
};
constexpr int kScaleCount = sizeof kScales / sizeof kScales[0];

// The library's one answer record: filled afresh for whichever instance asks.
ProcessFunctionInfo gInfo;

// rec has to stay the first member: qDispatch casts the record's address straight to a Quantizer.
struct Quantizer {
    InstanceRecord rec;
    HostCallback host;
    ProcessFunctionRecord installed;

    // Pin variables, written from outside through the addresses in DescribePin; their widths must
    // match the datatypes given there.
    float* in;
    int16_t scale;
    uint8_t root;
    int32_t octave;
    float* out;
    float* trig;

    float rate;
    int lastNote;
    // Samples of the current pulse still to be written; 0 when the output is low.
    int pulseLeft;

    static inline bool nonFinite(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return (u & 0x7f800000u) == 0x7f800000u;
    }

    // Searches outwards from semis, trying the lower note first at each distance. In C major,
    // semis 6 is no degree; at distance 1 the lower note 5 is one, so 5 wins over 7.
    int snap(int semis, uint16_t mask, int rootNote) const
    {
        // nearest allowed degree, ties downwards
        for (int d = 0; d <= 6; ++d) {
            int down = semis - d, up = semis + d;
            // The second modulo is for notes below the root, where % gives a negative result: -1 %
            // 12 is -1, then +12 and % 12 give bit 11. Shifting by a negative count would be
            // undefined.
            if (mask & (1u << (((down - rootNote) % 12 + 12) % 12)))
                return down;
            if (mask & (1u << (((up - rootNote) % 12 + 12) % 12)))
                return up;
        }
        // Distances 0 to 6 both ways cover all twelve pitch classes, so this is reached only with
        // an empty mask.
        return semis;
    }

    void process(int offset, int count)
    {
        uint32_t now = static_cast<uint32_t>(host(&rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
        // The clock travels by value in the pointer argument; it is not an address.
        void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(now));
        host(&rec, SE_REQUEST_SET_PIN_STATUS, kOut, SE_PIN_STATUS_STREAMING, at, 0.0f);
        host(&rec, SE_REQUEST_SET_PIN_STATUS, kTrig, SE_PIN_STATUS_STREAMING, at, 0.0f);

        // Saved after the host calls above, so those run under the host's own settings. A return
        // added between here and the restore at the end would leak the changed mode to the host.
        const unsigned int csr = _mm_getcsr();
        _mm_setcsr(csr | 0x8040u); // FTZ | DAZ

        int s = scale;
        s = s < 0 ? 0 : (s >= kScaleCount ? kScaleCount - 1 : s);
        const uint16_t mask = kScales[s];
        const int rootNote = root % 12;
        int oct = octave;
        oct = oct < -4 ? -4 : (oct > 4 ? 4 : oct);
        // Cut to whole samples: 44100 Hz gives 44. The floor of 1 keeps a pulse visible at rates
        // below 1000 Hz.
        int pulse = static_cast<int>(rate * 0.001f);
        if (pulse < 1)
            pulse = 1;

        const float* src = in + offset;
        float* cv = out + offset;
        float* tr = trig + offset;
        for (int i = 0; i < count; ++i) {
            float v = src[i];
            if (nonFinite(v))
                v = 0.0f;
            float semisF = v * 120.0f; // 10 V per unit, 12 notes per volt
            // The limit of ten volts either way also keeps the cast below within range.
            semisF = semisF < -120.0f ? -120.0f : (semisF > 120.0f ? 120.0f : semisF);
            // Adding 120.5 makes the value positive, so the cast, which cuts towards zero, acts as
            // a floor. For -0.5 semitones: 120.0, then 120, then 0; for 1.5: 122.0, then 122, then
            // 2.
            int semis = static_cast<int>(semisF + 120.5f) - 120; // round half up, no libm
            // The octave is added after snapping; whole octaves leave the pitch class alone, so
            // the result stays in the scale.
            int note = snap(semis, mask, rootNote) + 12 * oct;
            // A change during a pulse starts the count again, so the output stays high with no gap
            // between the two.
            if (note != lastNote) {
                lastNote = note;
                pulseLeft = pulse;
            }
            cv[i] = static_cast<float>(note) * (1.0f / 120.0f);
            // Written before the count goes down, so a count of 44 gives exactly 44 high samples,
            // the first on the sample where the note changed.
            tr[i] = pulseLeft > 0 ? 0.5f : 0.0f;
            if (pulseLeft > 0)
                --pulseLeft;
        }

        _mm_setcsr(csr);
    }
};

void SE_CALL qProcess(SEModule_base* o, int offset, int count)
{
    if (count > 0)
        reinterpret_cast<Quantizer*>(o)->process(offset, count);
}

void SE_CALL qEvent(SEModule_base*, HostEvent*) {}

int SE_CALL qDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    auto* q = reinterpret_cast<Quantizer*>(r);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        // No reachable note equals this value, so the first sample after Open counts as a change
        // and gives a pulse.
        q->lastNote = -100000;
        q->pulseLeft = 0;
        return 0;
    case DispatchOpcode::Close:
        delete q;
        return 1;
    case DispatchOpcode::SetSampleRate:
        // opt wins over value; if neither is positive the old rate stays. process works out the
        // pulse length from rate on each call, but a pulse already running keeps its count.
        if (opt > 0.0f || value > 0) {
            q->rate = opt > 0.0f ? opt : static_cast<float>(value);
            r->sampleRate = q->rate;
        }
        return 0;
    case DispatchOpcode::SetBlockSize:
        if (value > 0)
            r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin: {
        auto* d = static_cast<PinDescription*>(ptr);
        // Answering 0 past the last pin lets the host count the pins by asking until it is
        // refused.
        if (!d || index < 0 || index >= kPinCount)
            return 0;
        struct Row { void* var; int32_t dir, type; const char *name, *def, *list; };
        // Rows stand in the order of the pin enum, since index picks the row directly. The table
        // is built per call because it holds addresses inside this instance.
        const Row rows[kPinCount] = {
            {&q->in, SE_PIN_IN, SE_DATATYPE_AUDIO, "CV In", "0", nullptr},
            {&q->scale, SE_PIN_IN, SE_DATATYPE_CHOICE, "Scale", "1", "Chromatic,Major,Minor,Pentatonic,Whole tone"},
            {&q->root, SE_PIN_IN, SE_DATATYPE_BYTE, "Root", "0", nullptr},
            {&q->octave, SE_PIN_IN, SE_DATATYPE_INT, "Octave", "0", nullptr},
            {&q->out, SE_PIN_OUT, SE_DATATYPE_AUDIO, "CV Out", nullptr, nullptr},
            {&q->trig, SE_PIN_OUT, SE_DATATYPE_AUDIO, "Changed", nullptr, nullptr},
        };
        const Row& row = rows[index];
        d->variable = row.var;
        d->direction = row.dir;
        d->datatype = row.type;
        d->name = row.name;
        d->defaultText = row.def;
        d->listText = row.list;
        d->flags = 0;
        return 1;
    }
    case DispatchOpcode::GetProcessFunctionInfo:
        // Taken from the record at the time of asking, so an entry that has been replaced there is
        // the one reported.
        q->installed.function = r->process;
        gInfo.one = 1;
        gInfo.recordSize = sizeof(ProcessFunctionRecord);
        gInfo.current = &q->installed;
        gInfo.zero = 0;
        // The address is returned as an int, which needs pointers of 32 bits.
        return static_cast<int>(reinterpret_cast<intptr_t>(&gInfo));
    default:
        return 0;
    }
}

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.quantizer";
    info->name = "Scale Quantizer";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // nothrow turns a lack of memory into a null result instead of an exception crossing the C
    // interface. The parentheses zero the fields not set below.
    auto* q = new (std::nothrow) Quantizer();
    if (!q)
        return nullptr;
    q->rec.magic = kInstanceMagic;
    q->rec.version = kInstanceRecordVersion;
    q->rec.hostData = hostData;
    q->rec.object = reinterpret_cast<SEModule_base*>(q);
    q->rec.dispatch = qDispatch;
    q->rec.process = qProcess;
    q->rec.event = qEvent;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    q->host = cb;
    q->rate = 44100.0f;
    q->lastNote = -100000;
    return &q->rec;
}
