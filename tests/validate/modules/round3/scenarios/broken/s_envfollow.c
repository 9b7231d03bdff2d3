/* Every call leaves the floating-point state as the host had it: the input
 * is a pulse train, then silence (long enough for the module to ask to
 * sleep), then the pulse again after a status event wakes it. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a;
    int k;
    if (scenario_begin(argc, argv) && inst_make(&a, 14, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        inst_set_float(&a, 2, 5.0f); /* short release */
        a.level[0] = 0.0f;         /* silence */
        for (k = 0; k < 200 && !g_fault[0] && !a.asleep; k++)
            inst_run(&a, NULL, 0);
        a.level[0] = -1.0f;
        inst_status(&a, 0, SE_PIN_STATUS_STREAMING);
        inst_run(&a, NULL, 0);
        inst_close(&a);
    }
    return host_finish();
}
