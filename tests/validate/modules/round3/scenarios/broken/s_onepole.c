/* Instances share no state: one instance runs alone and its output is kept;
 * then two fresh instances run side by side on the same input, block for
 * block, and each must write what the lone one wrote. */
#include "host.h"

#define BLOCKS 4
#define N 256

static void start(Inst* in)
{
    inst_rate(in, 44100.0f);
    inst_block_size(in, N, 1);
    inst_open(in);
}

int main(int argc, char** argv)
{
    static Inst a, b, c;
    static float ref[BLOCKS][N];
    int k, i;
    if (!scenario_begin(argc, argv) || !inst_make(&a, 1, 0))
        return host_finish();
    start(&a);
    for (k = 0; k < BLOCKS; k++) {
        inst_run(&a, NULL, 0);
        memcpy(ref[k], blk(&a, 2), sizeof ref[k]);
    }
    inst_close(&a);
    if (!inst_make(&b, 2, 0) || !inst_make(&c, 3, 0))
        return host_finish();
    start(&b);
    start(&c);
    for (k = 0; k < BLOCKS && !g_fault[0]; k++) {
        Inst* both[2];
        int j;
        both[0] = &b;
        both[1] = &c;
        inst_run(&b, NULL, 0);
        inst_run(&c, NULL, 0);
        for (j = 0; j < 2; j++)
            for (i = 0; i < N; i++)
                if (bits(&blk(both[j], 2)[i]) != bits(&ref[k][i])) {
                    fault("instance %d of two side by side wrote %.9g at sample %d of block %d; "
                          "an instance alone wrote %.9g", j + 1, blk(both[j], 2)[i], i, k, ref[k][i]);
                    j = 2;
                    break;
                }
    }
    inst_close(&b);
    inst_close(&c);
    return host_finish();
}
