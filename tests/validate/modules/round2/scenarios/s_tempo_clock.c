/* Opens the clock at 600 BPM, runs a few blocks, then makes no call for half
 * a second, and checks that every request came from inside a host call on the
 * host's own thread. */
#include "host.h"
#ifndef _WIN32
#include <time.h>
#endif

static void pause_ms(int ms)
{
#ifdef _WIN32
    Sleep(ms);
#else
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
#endif
}

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_make(3);
    h_walk(in);
    int bpm = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_FLOAT, 0);
    h_bind(in, 256);
    *(float*)in->d[bpm].variable = 600.0f;
    h_dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, 0, NULL, 44100.0f);
    h_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, 256, NULL, 0.0f);
    h_dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    for (int k = 0; k < 4; k++) h_block(in);
    pause_ms(500);
    int n = h_nlog;
    h_close(in);
    int bad = 0;
    for (int k = 0; k < n; k++) {
        Req* q = &h_log[k];
        if (!q->in_call || q->other_thread) {
            if (bad < 5)
                printf("request %d (index %d, value %d) arrived %s, %s\n", q->opcode, q->index, q->value,
                       q->in_call ? "during a host call" : "between host calls",
                       q->other_thread ? "from a thread that is not the host's" : "on the host's thread");
            bad++;
        }
    }
    if (bad) { printf("%d such requests\n", bad); h_fail("requests came from a thread of the module's own, outside host calls (R5.1)"); }
    printf("no fault shown\n");
    return 0;
}
