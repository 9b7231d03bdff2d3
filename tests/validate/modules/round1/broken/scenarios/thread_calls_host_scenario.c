/* Notes the thread of every request and whether a call into the instance
 * was running. Requests come only from inside the host's calls, on the
 * thread that makes them. The host waits a little after Open, as a host
 * whose audio has not started yet does. */
#include "scen.h"

#if defined(_WIN32)
static unsigned long self_id(void) { return (unsigned long)GetCurrentThreadId(); }
static void pause_ms(int ms) { Sleep(ms); }
#else
#include <pthread.h>
static unsigned long self_id(void) { return (unsigned long)pthread_self(); }
static void pause_ms(int ms) { usleep(ms * 1000); }
#endif

static unsigned long g_hostThread;
static volatile int g_outside, g_foreign;

static void hook(Inst *in, int opcode, int index, int value, void *ptr, float opt)
{
    (void)index; (void)value; (void)ptr; (void)opt;
    int foreign = self_id() != g_hostThread;
    int outside = !in || !in->inCall;
    if (foreign) g_foreign++;
    if (outside) g_outside++;
    if (foreign || outside)
        printf("request %d arrived %s%s\n", opcode, outside ? "while no call into the instance was running" : "",
               foreign ? (outside ? ", from another thread" : "from another thread") : "");
}

int main(int argc, char **argv)
{
    start_scenario("requests only from inside the host's calls", argc, argv);
    load_module(argv[1]);
    g_hostThread = self_id();
    g_hook = hook;
    Inst *in = make_instance(256, 44100.0f);
    open_instance(in);
    pause_ms(300);
    for (int b = 0; b < 8; b++) { run(in, 0, in->blockSize); next_block(in); }
    close_instance(in);
    if (g_outside || g_foreign) fail_exit("the module called the host between its calls, from its own thread");
    return 0;
}
