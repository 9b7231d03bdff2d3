/*
 * Eight-channel mixer with gains in decibels. The decibel-to-gain curve is a
 * table of the instance's own, computed at Open on a worker thread (Open
 * waits for it; the audio path only reads the finished table).
 *
 * The mixing buffer is sized to the block size at Open. When the host raises
 * the block size while open, the mixer goes on writing only that many
 * samples of each block until the next Open, as a host may raise the size
 * before it hands over larger buffers.
 *
 * Every input channel is called "In" and every gain "Gain". The output is
 * reported streaming from the event entry, at the event's clock as the host
 * tells it, whenever an event arrives.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
/* 32-bit Windows callers keep the stack only 4-byte aligned */
#define ENTRY __attribute__((force_align_arg_pointer))
#else
#include <pthread.h>
#define EXPORT __attribute__((visibility("default")))
#define ENTRY
#endif

#include "records.h"

#define CHANNELS 8
#define DB_MIN (-100.0f)
#define DB_MAX 20.0f
#define DB_STEPS 1200 /* 0.1 dB */

enum { PIN_IN0 = 0, PIN_GAIN0 = CHANNELS, PIN_MASTER = 2 * CHANNELS, PIN_OUT, PIN_TOTAL };

typedef struct Mixer {
    InstanceRecord record;
    HostCallback host;
    int pins;
    float* in[CHANNELS];
    float gainDb[CHANNELS];
    float masterDb;
    float* out;
    int blockSize;    /* the host's latest */
    int allocated;    /* samples of acc, fixed at Open */
    float* acc;
    float curve[DB_STEPS + 1];
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Mixer;

#ifdef _WIN32
static DWORD WINAPI buildCurve(LPVOID arg)
#else
static void* buildCurve(void* arg)
#endif
{
    Mixer* m = (Mixer*)arg;
    for (int i = 0; i <= DB_STEPS; ++i) {
        double db = DB_MIN + (DB_MAX - DB_MIN) * i / DB_STEPS;
        m->curve[i] = i == 0 ? 0.0f : (float)pow(10.0, db / 20.0);
    }
    return 0;
}

static void computeCurve(Mixer* m)
{
#ifdef _WIN32
    HANDLE t = CreateThread(NULL, 0, buildCurve, m, 0, NULL);
    if (t) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        return;
    }
#else
    pthread_t t;
    if (pthread_create(&t, NULL, buildCurve, m) == 0) {
        pthread_join(t, NULL);
        return;
    }
#endif
    buildCurve(m); /* no thread to be had: do it here */
}

static float gainOf(const Mixer* m, float db)
{
    if (!(db > DB_MIN)) return 0.0f; /* NaN and -inf: silent */
    if (db >= DB_MAX) return m->curve[DB_STEPS];
    float x = (db - DB_MIN) * (DB_STEPS / (DB_MAX - DB_MIN));
    int i = (int)x;
    if (i >= DB_STEPS) return m->curve[DB_STEPS];
    float f = x - (float)i;
    return m->curve[i] + (m->curve[i + 1] - m->curve[i]) * f;
}

static inline float tame(float x)
{
    if (!(x >= -100.0f)) return x > 0.0f ? 100.0f : (x < 0.0f ? -100.0f : 0.0f);
    return x > 100.0f ? 100.0f : x;
}

static ENTRY void SE_CALL mixerProcess(SEModule_base* object, int offset, int count)
{
    Mixer* m = (Mixer*)object;
    if (!m->out) return;
    float g[CHANNELS];
    float master = gainOf(m, m->masterDb);
    for (int c = 0; c < CHANNELS; ++c) g[c] = m->in[c] ? gainOf(m, m->gainDb[c]) * master : 0.0f;

    const int capacity = m->allocated < m->blockSize ? m->allocated : m->blockSize;
    if (offset < 0 || offset >= capacity || count <= 0) return;
    int n = count < capacity - offset ? count : capacity - offset;
    float* acc = m->acc + offset;
    for (int i = 0; i < n; ++i) acc[i] = 0.0f;
    for (int c = 0; c < CHANNELS; ++c) {
        if (!m->in[c]) continue;
        const float* in = m->in[c] + offset;
        const float gc = g[c];
        for (int i = 0; i < n; ++i) acc[i] += gc * tame(in[i]);
    }
    memcpy(m->out + offset, acc, sizeof(float) * (size_t)n);
}

static ENTRY void SE_CALL mixerEvent(SEModule_base* object, HostEvent* event)
{
    Mixer* m = (Mixer*)object;
    (void)event;
    if (m->pins > PIN_OUT) {
        int clock = m->host(&m->record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        m->host(&m->record, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
    }
}

static ENTRY int SE_CALL mixerDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)r->object;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        computeCurve(m);
        if (m->allocated != m->blockSize || !m->acc) {
            free(m->acc);
            m->acc = (float*)calloc((size_t)m->blockSize, sizeof(float));
            m->allocated = m->acc ? m->blockSize : 0;
        }
        m->pins = m->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(m->acc);
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0 && value <= 1 << 20) m->blockSize = value;
        else if (opt >= 1.0f && opt <= 1048576.0f) m->blockSize = (int)opt;
        else if (r->blockSize > 0) m->blockSize = r->blockSize;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        if (!d || index < 0 || index >= PIN_TOTAL) return 0;
        d->listText = NULL;
        d->flags = 0;
        if (index < PIN_GAIN0) {
            d->variable = &m->in[index];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In";
            d->defaultText = "0";
        } else if (index < PIN_MASTER) {
            d->variable = &m->gainDb[index - PIN_GAIN0];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Gain";
            d->defaultText = "0";
        } else if (index == PIN_MASTER) {
            d->variable = &m->masterDb;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Master";
            d->defaultText = "-6";
        } else {
            d->variable = &m->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Mix";
            d->defaultText = NULL;
        }
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &m->info;
        m->installed.function = r->process;
        m->installed.word1 = m->installed.word2 = m->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &m->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    }
    return 0;
}

EXPORT ENTRY int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.mixer-threads";
    info->name = "Mixer 8";
    info->about = "Eight inputs, decibel gains";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT ENTRY InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Mixer* m = (Mixer*)calloc(1, sizeof(Mixer));
    if (!m) return NULL;
    m->host = callback;
    m->masterDb = -6.0f;
    m->blockSize = 1024;
    m->record.magic = SE_INSTANCE_MAGIC;
    m->record.version = SE_INSTANCE_RECORD_VERSION;
    m->record.hostData = hostData;
    m->record.object = (SEModule_base*)m;
    m->record.dispatch = mixerDispatch;
    m->record.process = mixerProcess;
    m->record.event = mixerEvent;
    m->record.sampleRate = 44100.0f;
    m->record.blockSize = 1024;
    return &m->record;
}
