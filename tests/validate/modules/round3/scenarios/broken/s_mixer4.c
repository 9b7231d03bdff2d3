/* The module never touches a block after a block-size change replaced it:
 * the size changes while open, each time with new blocks; the old ones stay
 * allocated, filled with a pattern that must survive. */
#include "host.h"

int main(int argc, char** argv)
{
    static const int sizes[] = {64, 300, 1};
    static Inst a;
    unsigned k;
    if (scenario_begin(argc, argv) && inst_make(&a, 11, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        for (k = 0; k < sizeof sizes / sizeof sizes[0] && !g_fault[0]; k++) {
            inst_block_size(&a, sizes[k], 1);
            inst_run(&a, NULL, 0);
        }
        inst_close(&a);
    }
    return host_finish();
}
