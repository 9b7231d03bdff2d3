/* No block is read or written after it is freed: the host keeps every
 * block the module frees during a call back, filled with 0xFF bytes (a NaN
 * as a sample), and the sample rate changes while open. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a;
    int k;
    if (scenario_begin(argc, argv) && inst_make(&a, 15, 0)) {
        g_hold_frees = 1;
        inst_rate(&a, 48000.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        inst_run(&a, NULL, 0);
        inst_rate(&a, 44100.0f);
        for (k = 0; k < 4 && !g_fault[0]; k++)
            inst_run(&a, NULL, 0);
        inst_close(&a);
    }
    return host_finish();
}
