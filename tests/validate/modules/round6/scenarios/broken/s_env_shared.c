/* One instance run alone, then two run side by side on the same input: each of
 * the two must write what the one alone wrote. */
#include "host.h"
#define BS 128
#define BLOCKS 6
static void feed(Inst* in, int b) {
    for (int k = 0; k < BS; ++k) in->blk[0][k] = ((b * BS + k) / 37) % 2 ? 0.8f : -0.1f;
}
int main(int argc, char** argv)
{
    static float alone[BLOCKS][BS];
    load(argv[1]);
    Inst* a = open_inst(48000.0f, BS, 0);
    int out = find_pin(a, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    for (int b = 0; b < BLOCKS; ++b) { feed(a, b); run_block(a); memcpy(alone[b], a->blk[out], sizeof alone[b]); }
    close_inst(a);
    Inst* x = open_inst(48000.0f, BS, 0);
    Inst* y = open_inst(48000.0f, BS, 0);
    for (int b = 0; b < BLOCKS; ++b) {
        feed(x, b); feed(y, b);
        run_block(x); run_block(y);
        for (int k = 0; k < BS; ++k) {
            if (x->blk[out][k] != alone[b][k] || y->blk[out][k] != alone[b][k]) {
                char msg[200];
                snprintf(msg, sizeof msg, "block %d sample %d: alone %g, side by side %g and %g", b, k, alone[b][k], x->blk[out][k], y->blk[out][k]);
                fault(msg);
            }
        }
    }
    no_fault("instances write alike");
}
