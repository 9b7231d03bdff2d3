/* The module writes no input variable: Fold is moved to values outside the
 * range the module works in, with a status event each time. */
#include "host.h"

int main(int argc, char** argv)
{
    static const float values[] = {0.0f, 7.5f, 10.0f, 12.5f, -1.0f};
    static Inst a;
    unsigned k;
    if (scenario_begin(argc, argv) && inst_make(&a, 5, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        for (k = 0; k < sizeof values / sizeof values[0] && !g_fault[0]; k++) {
            inst_set_float(&a, 1, values[k]);
            inst_run(&a, NULL, 0);
        }
        inst_close(&a);
    }
    return host_finish();
}
