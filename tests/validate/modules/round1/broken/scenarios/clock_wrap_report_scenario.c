/* Runs the module across the wrap of the sample clock (2^31-1 to -2^31)
 * with a pulse on its trigger input, in blocks cut at random points. Every
 * SetPinStatus must name a sample of the call that sends it, in the
 * wrapping arithmetic of the clock. */
#include "scen.h"

static int g_bad, g_reports;

static void hook(Inst *in, int opcode, int index, int value, void *ptr, float opt)
{
    (void)value; (void)opt;
    if (!in || opcode != SE_REQUEST_SET_PIN_STATUS) return;
    int32_t c = (int32_t)(intptr_t)ptr;
    g_reports++;
    if (!report_clock_ok(in, c)) {
        if (g_bad < 5)
            printf("SetPinStatus(pin %d) with clock %ld from a call of samples %ld..%ld\n", index, (long)c,
                   (long)in->clock, (long)(int32_t)((uint32_t)in->clock + in->callCount - 1));
        g_bad++;
    }
}

int main(int argc, char **argv)
{
    start_scenario("report clocks across the wrap of the sample clock", argc, argv);
    load_module(argv[1]);
    g_hook = hook;
    Inst *in = make_instance(300, 48000.0f);
    in->blockStart = (int32_t)(0x7FFFFFFFu - 1500u);
    in->clock = in->blockStart;
    open_instance(in);
    int trig = desc_named(in, "Trigger");
    unsigned seed = 12345;
    for (int b = 0; b < 12; b++) {
        fill_pulse(in, trig, 50, 5);
        int pos = 0;
        while (pos < in->blockSize) {
            seed = seed * 1103515245u + 12345u;
            int n = 1 + (int)((seed >> 16) % 70);
            if (n > in->blockSize - pos) n = in->blockSize - pos;
            run(in, pos, n);
            pos += n;
        }
        next_block(in);
    }
    close_instance(in);
    printf("%d reports, %d outside their call\n", g_reports, g_bad);
    if (g_bad) fail_exit("after the clock wrapped the module reported clocks outside the call");
    return 0;
}
