/*
 * Four-tap delay: one audio input, four outputs, each a further multiple of
 * the tap time behind the input.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

/* Being a power of two lets a mask replace the modulo in td_process. Four taps of 40 ms at 48 kHz
   need 4 * 1920 = 7680 samples, which fits. */
#define LINE_LEN 8192 /* power of two: enough for 4 x 40 ms at 48 kHz */
#define TAPS 4

enum { PIN_IN, PIN_TIME, PIN_TAP0, PIN_COUNT = PIN_TAP0 + TAPS };

/* The audio path uses lag, not time_ms, so update_lag has to run after each change of time_ms or
   rate. */
typedef struct TapDelay {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float time_ms; /* tap spacing, input */
    float* tap[TAPS];
    float rate;
    int lag; /* samples between taps */
    /* Total samples written since open. It is masked on each use and may wrap freely, because the
       unsigned range is a multiple of LINE_LEN. */
    unsigned w;
    float line[LINE_LEN];
} TapDelay;

static void update_lag(TapDelay* d)
{
    float ms = d->time_ms;
    int lag;
    /* Negated so that NaN also ends up as 0. The clamp works on a local copy and leaves the pin
       variable as the host set it. */
    if (!(ms > 0.0f)) ms = 0.0f;
    if (ms > 40.0f) ms = 40.0f;
    /* Adding 0.5 rounds to the nearest sample: 10 ms at 44100 Hz gives 441, putting the taps at
       441, 882, 1323 and 1764 samples. */
    lag = (int)(ms * d->rate * 0.001f + 0.5f);
    /* At high rates the line length is the limit: 8191 / 4 = 2047, so the last tap reaches back at
       most 8188 samples and never lands on a slot already overwritten. */
    if (lag > (LINE_LEN - 1) / TAPS) lag = (LINE_LEN - 1) / TAPS;
    d->lag = lag;
}

static void SE_CALL td_process(SEModule_base* object, int offset, int count)
{
    TapDelay* d = (TapDelay*)object;
    const float* in = d->in + offset;
    int i, t;
    for (i = 0; i < count; i++) {
        /* The write comes before the reads, so a lag of 0 returns the current sample rather than
           one from a full line ago. */
        d->line[d->w & (LINE_LEN - 1)] = in[i];
        /* Tap t lies t + 1 lags back. The unsigned subtraction may go below zero early on; the
           mask still yields the right slot, which holds zeros from open. */
        for (t = 0; t < TAPS; t++)
            d->tap[t][offset + i] = d->line[(d->w - (unsigned)(d->lag * (t + 1))) & (LINE_LEN - 1)];
        d->w++;
    }
}

static void SE_CALL td_event(SEModule_base* object, HostEvent* ev)
{
    TapDelay* d = (TapDelay*)object;
    /* Only a change on the time pin alters the lag. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_TIME)
        update_lag(d);
}

/* Tap names are "Tap 1".."Tap 4". */
static char tap_name[16];

static int describe(TapDelay* d, int index, PinDescription* pd)
{
    if (index < 0 || index >= PIN_COUNT)
        return 0;
    pd->defaultText = NULL;
    pd->listText = NULL;
    pd->flags = 0;
    pd->datatype = SE_DATATYPE_AUDIO;
    if (index == PIN_IN) {
        pd->variable = &d->in;
        pd->direction = SE_PIN_IN;
        pd->name = "In";
        pd->defaultText = "0";
    } else if (index == PIN_TIME) {
        pd->variable = &d->time_ms;
        pd->direction = SE_PIN_IN;
        pd->datatype = SE_DATATYPE_FLOAT;
        pd->name = "Time (ms)";
        pd->defaultText = "10";
    } else {
        snprintf(tap_name, sizeof tap_name, "Tap %d", index - PIN_TAP0 + 1);
        pd->variable = &d->tap[index - PIN_TAP0];
        pd->direction = SE_PIN_OUT;
        pd->name = tap_name;
    }
    return 1;
}

static int SE_CALL td_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    TapDelay* d = (TapDelay*)rec->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Clears old audio so that the taps stay silent until the first delayed samples arrive. */
        memset(d->line, 0, sizeof d->line);
        d->w = 0;
        update_lag(d);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        d->rate = opt > 0.0f ? opt : (float)value;
        rec->sampleRate = d->rate;
        /* The lag is counted in samples, so a new rate needs a new lag for the same time in
           milliseconds. */
        update_lag(d);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? describe(d, index, (PinDescription*)ptr) : 0;
    default:
        return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "ACME Tap Delay 4";
    info->name = "Tap Delay";
    info->about = "Four taps, evenly spaced.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    TapDelay* d;
    if (index != 0 || type != 1)
        return NULL;
    /* calloc gives a silent line and null pin pointers; the fields that need other values are set
       below. */
    d = (TapDelay*)calloc(1, sizeof *d);
    if (!d)
        return NULL;
    d->host = callback;
    d->rate = 44100.0f;
    d->time_ms = 10.0f;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = 1;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = td_dispatch;
    d->rec.process = td_process;
    d->rec.event = td_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    /* Derives lag from the default time and rate, so it is valid before any event arrives. */
    update_lag(d);
    return &d->rec;
}
