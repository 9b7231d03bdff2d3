/* A 1024-channel summing mixer: 1024 audio inputs all named "In", a
 * master gain and one output, 1026 pins. The instance lives in pages of its
 * own, taken from the system and given back whole at Close. */
#include <stdint.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

/* Inputs take pins 0 to 1023, the gain is pin 1024 and the output pin 1025. A pin number below
   CHANNELS therefore indexes in and active directly. */
#define CHANNELS 1024
#define PIN_GAIN CHANNELS
#define PIN_OUT (CHANNELS + 1)
#define PIN_TOTAL (CHANNELS + 2)

typedef struct Mixer {
    InstanceRecord rec;
    HostCallback host;
    float* in[CHANNELS];
    float gain;
    float* out;
    uint8_t active[CHANNELS]; /* 0 when the host says the input is idle */
    /* Set at Open, so that the next non-empty process call tries to announce the output. */
    int reportDue;
} Mixer;

/* Returns zero-filled, writable pages or NULL. On Windows the range is reserved first and then
   committed; if the commit fails, the reservation is released so that no address space is lost. */
static void* pages_get(size_t n)
{
#ifdef _WIN32
    void* p = VirtualAlloc(NULL, n, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) return NULL;
    if (!VirtualAlloc(p, n, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return NULL;
    }
    return p;
#else
    void* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}

/* munmap needs the size that was mapped, whereas VirtualFree with MEM_RELEASE requires a size of 0
   and frees the whole reservation. */
static void pages_put(void* p, size_t n)
{
#ifdef _WIN32
    (void)n;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, n);
#endif
}

/* Sums the active inputs straight into the output buffer, then applies gain and limits in a second
   pass. With no active input the output is silence. */
static void SE_CALL mix_process(SEModule_base* obj, int offset, int count)
{
    Mixer* m = (Mixer*)obj;
    if (count <= 0) return;
    float g = m->gain;
    if (!(g >= 0.0f)) g = 0.0f;       /* NaN and negatives mute */
    if (g > 4.0f) g = 4.0f;
    float* out = m->out + offset;
    for (int i = 0; i < count; ++i) out[i] = 0.0f;
    for (int c = 0; c < CHANNELS; ++c) {
        /* An idle input is skipped before its buffer pointer is used, which also saves reading its
           samples. */
        if (!m->active[c]) continue;
        const float* in = m->in[c] + offset;
        for (int i = 0; i < count; ++i) {
            float x = in[i];
            /* NaN must be caught on its own, because it fails both limit comparisons and would
               spoil the whole sum. Infinities are handled by the limits. */
            if (x != x) x = 0.0f;
            else if (x > 10.0f) x = 10.0f;
            else if (x < -10.0f) x = -10.0f;
            /* The fixed 1/64 scale leaves room for many channels: 1024 inputs at 1.0 sum to 16. At
               the input limit of 10 they reach 160, and gain 4 makes that 640, which the last pass
               cuts to 50. */
            out[i] += x * (1.0f / 64.0f);
        }
    }
    for (int i = 0; i < count; ++i) {
        float y = out[i] * g;
        out[i] = y > 50.0f ? 50.0f : y < -50.0f ? -50.0f : y;
    }
    if (m->reportDue) {
        int clock = m->host(&m->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        int pins = m->host(&m->rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, NULL, 0.0f);
        /* The status is sent only if the host counts at least 1026 pins, since pin 1025 would
           otherwise be unknown to it. The flag is cleared either way, so a host with fewer pins is
           not asked again until the next Open. */
        if (pins > PIN_OUT)
            m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        m->reportDue = 0;
    }
}

static void SE_CALL mix_event(SEModule_base* obj, HostEvent* ev)
{
    Mixer* m = (Mixer*)obj;
    if (ev->type != SE_EVENT_PIN_STATUS_CHANGE) return;
    /* extra carries the pin number. The check drops the gain and output pins as well as bad
       numbers, as active has entries for the inputs alone. */
    if (ev->extra < 0 || ev->extra >= CHANNELS) return;
    m->active[ev->extra] = ev->value != SE_PIN_STATUS_IDLE;
}

static int SE_CALL mix_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)rec->object;
    (void)opt;
    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        if (index < 0 || index >= PIN_TOTAL) return 0;
        if (index < CHANNELS) {
            d->variable = &m->in[index];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In";
            /* Odd inputs offer a default text and even ones offer none, so a host must cope with
               both. */
            d->defaultText = (index & 1) ? "0" : NULL;
        } else if (index == PIN_GAIN) {
            d->variable = &m->gain;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "In"; /* every pin may share a name */
            d->defaultText = "1";
        } else {
            d->variable = &m->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In";
            d->defaultText = NULL;
        }
        d->listText = NULL;
        d->flags = 0;
        return 1;
    }
    case SE_DISPATCH_OPEN:
        /* Inputs count as active until an event says otherwise, so a host that sends no status
           events still hears every channel. */
        memset(m->active, 1, sizeof m->active);
        m->reportDue = 1;
        return 0;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f && opt < 1e7f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_CLOSE:
        /* The pages hold the record too, so neither rec nor m may be used after this. */
        pages_put(m, sizeof(Mixer));
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "wide-mixer-1024";
    info->name = "Wide Mixer";
    info->about = "Sums 1024 inputs";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Mixer* m = (Mixer*)pages_get(sizeof(Mixer)); /* zero-filled by the system */
    if (!m) return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = mix_dispatch;
    m->rec.process = mix_process;
    m->rec.event = mix_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = cb;
    m->gain = 1.0f;
    memset(m->active, 1, sizeof m->active);
    return &m->rec;
}
