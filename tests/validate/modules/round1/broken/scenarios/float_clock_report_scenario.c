/* Runs the module from a clock just below 2^24 across it, with a pulse on
 * the gate input, cutting every call so that each rising edge gets a call
 * of its own sample. Every SetPinStatus must name a sample of the call
 * that sends it. */
#include "scen.h"

static int g_bad, g_reports;

static void hook(Inst *in, int opcode, int index, int value, void *ptr, float opt)
{
    (void)index; (void)value; (void)opt;
    if (!in || opcode != SE_REQUEST_SET_PIN_STATUS) return;
    int32_t c = (int32_t)(intptr_t)ptr;
    g_reports++;
    if (!report_clock_ok(in, c)) {
        if (g_bad < 5)
            printf("SetPinStatus(pin %d) with clock %ld from a call of samples %ld..%ld\n", index, (long)c,
                   (long)in->clock, (long)in->clock + in->callCount - 1);
        g_bad++;
    }
}

int main(int argc, char **argv)
{
    start_scenario("report clocks near 2^24", argc, argv);
    load_module(argv[1]);
    g_hook = hook;
    Inst *in = make_instance(512, 44100.0f);
    in->blockStart = (1 << 24) - 2048;
    in->clock = in->blockStart;
    open_instance(in);
    int gate = desc_named(in, "Gate");
    for (int b = 0; b < 12; b++) {
        fill_pulse(in, gate, 37, 9);
        int from = 0;
        for (int i = 0; i < in->blockSize; i++) {
            uint32_t c = (uint32_t)in->blockStart + (uint32_t)i;
            if (c % 37 == 0) {
                if (i > from) run(in, from, i - from);
                run(in, i, 1);
                from = i + 1;
            }
        }
        if (from < in->blockSize) run(in, from, in->blockSize - from);
        next_block(in);
    }
    close_instance(in);
    printf("%d reports, %d outside their call (clocks %d..%d)\n", g_reports, g_bad, (1 << 24) - 2048, (1 << 24) - 2048 + 12 * 512 - 1);
    if (g_bad) fail_exit("the module reported clocks outside the call that sent them");
    return 0;
}
