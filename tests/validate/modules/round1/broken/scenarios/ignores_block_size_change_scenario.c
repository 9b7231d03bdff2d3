/* Two instances side by side, opened at block size 256; the host then
 * raises the block size to 1024 while open, with new buffers. One instance
 * runs each block whole, the other cut into pieces of 64 samples. Both must
 * write the same outputs. */
#include "scen.h"

int main(int argc, char **argv)
{
    start_scenario("the same outputs for a whole block and for the block cut, after a block-size change while open", argc, argv);
    load_module(argv[1]);
    Inst *whole = make_instance(256, 48000.0f);
    Inst *cut = make_instance(256, 48000.0f);
    open_instance(whole);
    open_instance(cut);
    int sizes[] = { 256, 1024, 4096 };
    int bad = 0;
    for (int s = 0; s < 3 && !bad; s++) {
        if (sizes[s] != whole->blockSize) {
            printf("SetBlockSize(%d) while open\n", sizes[s]);
            set_block_size(whole, sizes[s]);
            set_block_size(cut, sizes[s]);
        }
        int src = desc_named(whole, "In"), out = desc_named(whole, "Out");
        for (int b = 0; b < 2 && !bad; b++) {
            for (int i = 0; i < whole->blockSize; i++) whole->block[src][i] = cut->block[src][i] = 0.5f;
            run(whole, 0, whole->blockSize);
            for (int pos = 0; pos < cut->blockSize; pos += 64)
                run(cut, pos, cut->blockSize - pos < 64 ? cut->blockSize - pos : 64);
            for (int i = 0; i < whole->blockSize; i++) {
                if (whole->block[out][i] != cut->block[out][i]) {
                    printf("block size %d: sample %d is %g run whole and %g cut into 64s\n", whole->blockSize, i,
                           (double)whole->block[out][i], (double)cut->block[out][i]);
                    bad = 1;
                    break;
                }
            }
            next_block(whole);
            next_block(cut);
        }
    }
    close_instance(whole);
    close_instance(cut);
    if (bad) fail_exit("after the block size grew, a whole block's output differs from the cut one's");
    return 0;
}
