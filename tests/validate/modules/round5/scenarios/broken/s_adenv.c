/* An opcode the host interface does not define answers 0 and changes nothing.
 * Two instances run the same gate; one of them is also sent every undefined
 * opcode from 4 to 40 (and a few negative ones) while its envelope moves,
 * and the two must go on writing the same samples. */
#include "host.h"

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_adenv MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(1, 48000.0f, 512);
    Inst* b = inst_new(2, 48000.0f, 512);
    inst_open(a);
    inst_open(b);
    int g = inst_pin(a, "Gate"), o = inst_pin(a, "Out");
    static const int defined[] = {0, 1, 2, 3, 6, 8, 12, 13};
    for (int blk = 0; blk < 6; blk++) {
        fill_pulse(inst_buf(a, g), 512, 2048, 300, 1.0f); /* gate high for 300 samples of every 2048 */
        memcpy(inst_buf(b, g), inst_buf(a, g), 512 * sizeof(float));
        if (blk == 0) for (int k = 0; k < 100; k++) inst_buf(a, g)[k] = inst_buf(b, g)[k] = 0.0f;
        inst_block(a, NULL, 0);
        inst_block(b, NULL, 0);
        for (int k = 0; k < 512; k++)
            if (bits_of(inst_buf(a, o)[k]) != bits_of(inst_buf(b, o)[k]))
                fault_shown("after the undefined opcodes of the block before, block %d sample %d reads %g, an instance not sent them %g",
                            blk, k, inst_buf(b, o)[k], inst_buf(a, o)[k]);
        inst_next_block(a);
        inst_next_block(b);
        if (blk == 1)
            for (int op = -3; op <= 40; op++) {
                int skip = 0;
                for (int d = 0; d < 8; d++) skip |= op == defined[d];
                if (skip) continue;
                int r = inst_dispatch(b, op, 0, 0, NULL, 0.0f);
                if (r != 0) fault_shown("undefined opcode %d answered %d", op, r);
            }
    }
    inst_close(a);
    inst_close(b);
    no_fault("undefined opcodes answered 0 and changed nothing");
}
