/* Every call leaves the floating-point state as the host had it: MXCSR
 * (without its exception flags), the x87 control word and an empty x87
 * stack. Checked around every call, through every status on every pin with
 * the input quiet and loud, then silence. */
#include "host.h"

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_compressor MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(1, 44100.0f, 256);
    inst_open(a);
    static const int statuses[] = {SE_PIN_STATUS_STREAMING, SE_PIN_STATUS_CHANGED, SE_PIN_STATUS_IDLE, 3};
    for (int p = 0; p < a->npins; p++)
        for (int s = 0; s < 4; s++)
            for (int loud = 0; loud < 2; loud++) {
                float* in = inst_buf(a, 0);
                for (int k = 0; k < 256; k++) in[k] = loud ? 0.8f : 0.02f; /* 8 V or 0.2 V held */
                if (s != 2) fill_sine(in, 256, a->blockStart, 100.0, 44100.0);
                inst_status(a, p, statuses[s]);
                inst_process(a, 0, 100);
                inst_process(a, 100, 156);
                inst_next_block(a);
                if (g_fp_bad) fault_shown("%s (after status %d on pin %d)", g_fp_msg, statuses[s], p);
            }
    /* then silence, as for an input nothing is connected to: every input
     * Idle and zeros for 48000 samples */
    for (int p = 0; p < a->npins; p++)
        if (a->desc[p].direction == SE_PIN_IN) inst_status(a, p, SE_PIN_STATUS_IDLE);
    for (int n = 0; n < 48000; n += 256) {
        memset(inst_buf(a, 0), 0, 256 * sizeof(float));
        inst_block(a, NULL, 0);
        inst_next_block(a);
        if (g_fp_bad) fault_shown("%s (input Idle and silent, %d samples in)", g_fp_msg, n);
    }
    inst_close(a);
    if (g_fp_bad) fault_shown("%s", g_fp_msg);
    no_fault("the floating-point state was left as it was");
}
