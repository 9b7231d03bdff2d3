/* The record's process entry may change only in a call that also asks
 * ProcessFunctionChanged: the gain goes to 0 V and back while open. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a;
    if (scenario_begin(argc, argv) && inst_make(&a, 9, 0)) {
        inst_rate(&a, 48000.0f);
        inst_block_size(&a, 200, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        inst_set_float(&a, 1, 0.0f); /* mute */
        inst_run(&a, NULL, 0);
        inst_run(&a, NULL, 0);
        inst_set_float(&a, 1, 5.0f); /* and back */
        inst_run(&a, NULL, 0);
        inst_close(&a);
    }
    return host_finish();
}
