/* The module reads no input sample it was not given: those past a process
 * call's offset + count are not computed yet. Two instances get the same
 * input and the same cuts; in one of them every sample past the call holds
 * poison (NaN, huge values, infinity) while the call runs. After every call
 * both must have written the same samples. */
#include "host.h"

static const uint32_t poison[] = {0x7FC00000u, 0x7F800001u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0x00000001u};

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_slope MODULE");
    host_load(argv[1]);
    const int bs = 300;
    Inst* plain = inst_new(1, 44100.0f, bs);
    Inst* pois = inst_new(2, 44100.0f, bs);
    inst_open(plain);
    inst_open(pois);
    int ip = inst_pin(plain, "In"), op = inst_pin(plain, "Out");
    static const int cuts[][4] = {{300, 0, 0, 0}, {1, 299, 0, 0}, {77, 77, 77, 69}, {150, 150, 0, 0}};
    static const int ncuts[] = {1, 2, 4, 2};
    for (int blk = 0; blk < 8; blk++) {
        const int* cut = cuts[blk % 4];
        fill_sine(inst_buf(plain, ip), bs, plain->blockStart, 1000.0, 44100.0);
        memcpy(inst_buf(pois, ip), inst_buf(plain, ip), sizeof(float) * bs);
        for (int c = 0, off = 0; c < ncuts[blk % 4]; off += cut[c++]) {
            float* pin = inst_buf(pois, ip);
            static float saved[4096];
            memcpy(saved, pin, sizeof(float) * bs);
            for (int k = off + cut[c]; k < bs; k++) memcpy(&pin[k], &poison[k % 6], 4);
            inst_process(pois, off, cut[c]);
            memcpy(pin, saved, sizeof(float) * bs);
            inst_process(plain, off, cut[c]);
            for (int k = off; k < off + cut[c]; k++)
                if (bits_of(inst_buf(plain, op)[k]) != bits_of(inst_buf(pois, op)[k]))
                    fault_shown("process (offset %d, count %d) of block %d read input past its samples: at sample %d the instance "
                                "whose later samples held poison wrote %g, the plain one %g",
                                off, cut[c], blk, k, inst_buf(pois, op)[k], inst_buf(plain, op)[k]);
        }
        inst_next_block(plain);
        inst_next_block(pois);
    }
    inst_close(plain);
    inst_close(pois);
    no_fault("no sample past a call was read");
}
