/* A block cut into several calls writes the same outputs as the block run
 * whole. Two instances get the same input; one runs every block whole, the
 * other cut into pieces of 1 to 70 samples. The Gain control is moved
 * between blocks (sent Changed) halfway through. */
#include "host.h"

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_smoothgain MODULE");
    host_load(argv[1]);
    const int bs = 512;
    Inst* whole = inst_new(1, 48000.0f, bs);
    Inst* cut = inst_new(2, 48000.0f, bs);
    inst_open(whole);
    inst_open(cut);
    int ip = inst_pin(whole, "In"), gp = inst_pin(whole, "Gain"), op = inst_pin(whole, "Out");
    unsigned seed = 12345;
    for (int blk = 0; blk < 8; blk++) {
        fill_sine(inst_buf(whole, ip), bs, whole->blockStart, 440.0, 48000.0);
        memcpy(inst_buf(cut, ip), inst_buf(whole, ip), sizeof(float) * bs);
        if (blk == 3) {
            *(float*)whole->desc[gp].variable = 1.0f;
            *(float*)cut->desc[gp].variable = 1.0f;
            inst_status(whole, gp, SE_PIN_STATUS_CHANGED);
            inst_status(cut, gp, SE_PIN_STATUS_CHANGED);
        }
        inst_block(whole, NULL, 0);
        for (int off = 0; off < bs;) {
            seed = seed * 1103515245u + 12345u;
            int n = 1 + (int)((seed >> 16) % 70);
            if (n > bs - off) n = bs - off;
            inst_process(cut, off, n);
            off += n;
        }
        for (int k = 0; k < bs; k++)
            if (bits_of(inst_buf(whole, op)[k]) != bits_of(inst_buf(cut, op)[k]))
                fault_shown("block %d sample %d: run whole the output is %.9g, cut into calls of 1 to 70 samples %.9g",
                            blk, k, inst_buf(whole, op)[k], inst_buf(cut, op)[k]);
        inst_next_block(whole);
        inst_next_block(cut);
    }
    inst_close(whole);
    inst_close(cut);
    no_fault("cut and whole blocks wrote the same samples");
}
