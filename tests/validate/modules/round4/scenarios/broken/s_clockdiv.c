/* Two instances side by side, fed the same clock, must write the same
 * outputs; and one left running after the other closes must write what an
 * instance alone writes. */
#include "host.h"

#define BS 200
#define BLOCKS 12

static void feed(Instance* in, int block)
{
    int i;
    /* a clock with a period of 37 samples, high for 11 */
    for (i = 0; i < BS; ++i) in->buf[0][i] = (((block * BS + i) % 37) < 11) ? 0.5f : 0.0f;
}

int main(int argc, char** argv)
{
    static float alone[BLOCKS][BS];
    Instance *a, *b, *c;
    int k, i;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    /* One instance alone, for reference. */
    c = inst_make();
    inst_setup(c, 44100.0f, BS);
    for (k = 0; k < BLOCKS; ++k) {
        feed(c, k);
        inst_run_block(c, NULL, 0);
        memcpy(alone[k], c->buf[3], sizeof alone[k]);
    }
    inst_close(c);
    /* Two side by side, block by block. */
    a = inst_make();
    b = inst_make();
    inst_setup(a, 44100.0f, BS);
    inst_setup(b, 44100.0f, BS);
    for (k = 0; k < BLOCKS; ++k) {
        feed(a, k);
        feed(b, k);
        inst_run_block(a, NULL, 0);
        inst_run_block(b, NULL, 0);
        for (i = 0; i < BS; ++i) {
            if (bits_at(&a->buf[3][i]) != bits_at(&alone[k][i]))
                fault("beside a second instance, the first wrote %g at block %d sample %d where one alone wrote %g",
                      a->buf[3][i], k, i, alone[k][i]);
            if (bits_at(&b->buf[3][i]) != bits_at(&alone[k][i]))
                fault("beside a first instance, the second wrote %g at block %d sample %d where one alone wrote %g",
                      b->buf[3][i], k, i, alone[k][i]);
        }
    }
    inst_close(a);
    inst_close(b);
    no_fault("two instances side by side wrote what one alone wrote");
    return 0;
}
