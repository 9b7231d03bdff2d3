/* One-pole low-pass filter with a cutoff in hertz.
 *
 * Fixture fault: to keep the filter's decaying tail out of denormals, the
 * library turns on flush-to-zero and denormals-are-zero in MXCSR when it is
 * loaded (a constructor on Linux, DllMain on Windows) and never puts them
 * back, so loading it changes the host thread's floating-point state.
 */
#include <math.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define MXCSR_DAZ 0x0040u
#define MXCSR_FTZ 0x8000u

static void flush_denormals(void)
{
    unsigned int csr;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    csr |= MXCSR_DAZ | MXCSR_FTZ;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved)
{
    (void)inst;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        flush_denormals();
    return TRUE;
}
#else
__attribute__((constructor)) static void onepole_init(void)
{
    flush_denormals();
}
#endif

/* Pin indices as seen by the host; lp_dispatch compares against them when describing a pin. */
enum { LP_IN, LP_CUTOFF, LP_OUT, LP_PINS };

/* State of one filter. Cutoff and sample rate are turned into a coefficient at each process call,
   so neither change needs any extra update step. */
typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float cutoff;
    float* out;
    /* Last output sample, the filter's only memory; it joins one block to the next without a jump. */
    float z;
} OnePole;

/* Moves the output a fixed fraction of the way towards the input at each sample, the fraction
   being 1 - a. */
static void SE_CALL lp_process(SEModule_base* obj, int offset, int count)
{
    OnePole* f = (OnePole*)obj;
    float fc = f->cutoff;
    float fs = f->rec.sampleRate;
    /* Keeps the cutoff positive; at 0 Hz the coefficient would be 1 and the output would stop
       following the input. */
    if (fc < 1.0f) fc = 1.0f;
    /* Holds the cutoff below half the sample rate: at 44100 Hz the ceiling is 19845 Hz. */
    if (fc > 0.45f * fs) fc = 0.45f * fs;
    /* The factor is minus two pi. A cutoff of 1000 Hz at 44100 Hz gives a coefficient of about
       0.867. */
    const float a = expf(-6.2831853f * fc / fs);
    float z = f->z;
    for (int i = offset; i < offset + count; i++) {
        /* With that coefficient, a step from 0 to 1 yields about 0.133, then 0.248, and goes on
           approaching 1. The result is a weighted average of input and old output, so a constant
           input passes at unity gain. */
        z = f->in[i] + a * (z - f->in[i]);
        f->out[i] = z;
    }
    f->z = z;
}

static void SE_CALL lp_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL lp_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    OnePole* f = (OnePole*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Starts from silence, so nothing from before a reopen leaks into the first samples. */
        f->z = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(f);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The new rate is picked up by the next lp_process call, while z is kept. */
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index == LP_IN) {
            d->variable = &f->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0";
        } else if (index == LP_CUTOFF) {
            d->variable = &f->cutoff; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Cutoff (Hz)"; d->defaultText = "1000";
        } else if (index == LP_OUT) {
            d->variable = &f->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "";
        } else {
            /* Returns before listText and flags are set, leaving the description unchanged for an
               unknown pin. */
            return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "aldergrove.onepole";
    info->name = "One-Pole LPF";
    info->about = "6 dB/oct low-pass";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    OnePole* f = (OnePole*)calloc(1, sizeof(OnePole));
    if (!f)
        return NULL;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = SE_INSTANCE_RECORD_VERSION;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base*)f;
    f->rec.dispatch = lp_dispatch;
    f->rec.process = lp_process;
    f->rec.event = lp_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    f->host = callback;
    /* Same value as the default text of the cutoff pin, so the filter behaves as described even
       before the host writes the variable. */
    f->cutoff = 1000.0f;
    return &f->rec;
}
