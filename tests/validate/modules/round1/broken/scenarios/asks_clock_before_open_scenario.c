/* Watches every request: the pin count, the sample clock and the buffer
 * clocks may be asked for only from Open on. */
#include "scen.h"

static int g_early;

static void hook(Inst *in, int opcode, int index, int value, void *ptr, float opt)
{
    (void)index; (void)value; (void)ptr; (void)opt;
    if (in && !in->opened &&
        (opcode == SE_REQUEST_GET_SAMPLE_CLOCK || opcode == SE_REQUEST_GET_PIN_COUNT ||
         opcode == SE_REQUEST_GET_BUFFER_START_CLOCK)) {
        printf("request %d arrived before Open\n", opcode);
        g_early++;
    }
}

int main(int argc, char **argv)
{
    start_scenario("no GetSampleClock, GetPinCount or GetBufferStartClock before Open", argc, argv);
    load_module(argv[1]);
    g_hook = hook;
    Inst *in = make_instance(512, 48000.0f);
    printf("SetSampleRate(48000), SetBlockSize(512), Open\n");
    open_instance(in);
    run(in, 0, 512);
    next_block(in);
    set_sample_rate(in, 96000.0f); /* while open: allowed */
    run(in, 0, 512);
    close_instance(in);
    if (g_early) fail_exit("the module asked for the sample clock before Open");
    return 0;
}
