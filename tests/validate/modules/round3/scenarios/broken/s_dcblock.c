/* getModuleProperties must refuse every index but 0 and write nothing but
 * `version` when it refuses: the identity checks run on canary records
 * (index 0, then 1, 2 and -1), then an ordinary drive. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a;
    if (scenario_begin(argc, argv) && inst_make(&a, 3, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 128, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        inst_close(&a);
    }
    return host_finish();
}
