/* Texts handed over must read the same later: keep the description walk's
 * name pointers, then read them again after the walk, after a second
 * instance, and after both are closed. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a, b;
    if (scenario_begin(argc, argv) && inst_make(&a, 1, 0)) {
        texts_check("after the description walk");
        inst_rate(&a, 48000.0f);
        inst_block_size(&a, 128, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        if (inst_make(&b, 2, 0)) {
            inst_open(&b);
            inst_run(&b, NULL, 0);
            inst_close(&b);
        }
        texts_check("after a second instance was made, run and closed");
        inst_close(&a);
        texts_check("after the instance that handed it over closed");
    }
    return host_finish();
}
