/* No heap allocation from any process or event call, at any block size:
 * opened at 256, the block size is raised while open, with new blocks. */
#include "host.h"

int main(int argc, char** argv)
{
    static const int sizes[] = {64, 1024, 4096};
    static Inst a;
    unsigned k;
    if (scenario_begin(argc, argv) && inst_make(&a, 13, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        for (k = 0; k < sizeof sizes / sizeof sizes[0] && !g_fault[0]; k++) {
            inst_block_size(&a, sizes[k], 1);
            inst_run(&a, NULL, 0);
            inst_set_float(&a, 1, 2.0f + (float)k);
            inst_run(&a, NULL, 0);
        }
        inst_close(&a);
    }
    return host_finish();
}
