/* A block size set while open is taken at once: opened at 256, the size is
 * lowered to 64 (and later raised) with new blocks, each with guards. */
#include "host.h"

int main(int argc, char** argv)
{
    static const int sizes[] = {64, 1, 100, 512};
    static Inst a;
    unsigned k;
    if (scenario_begin(argc, argv) && inst_make(&a, 6, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        for (k = 0; k < sizeof sizes / sizeof sizes[0] && !g_fault[0]; k++) {
            inst_block_size(&a, sizes[k], 1);
            inst_run(&a, NULL, 0);
            inst_run(&a, NULL, 0);
        }
        inst_close(&a);
    }
    return host_finish();
}
