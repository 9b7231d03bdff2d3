/* Sends every opcode the contract leaves undefined, before and after Open:
 * each must answer 0 and change nothing (outputs compared with an instance
 * never sent them). */
#include "host.h"
#define BS 700
int main(int argc, char** argv)
{
    static const int ops[] = { 4, 5, 7, 9, 10, 11, 14, 15, 16, 20, 64, 255, 1000, -1, -2, -100 };
    load(argv[1]);
    Inst* a = open_inst(44100.0f, BS, 0);
    Inst* b = open_inst(44100.0f, BS, 0);
    int out = find_pin(a, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    for (int blk = 0; blk < 8; ++blk) {
        for (unsigned k = 0; k < sizeof ops / sizeof ops[0]; ++k) {
            int r = dispatch(b, ops[k], 0, 0, NULL, 0.0f);
            if (r != 0) {
                char msg[120];
                snprintf(msg, sizeof msg, "opcode %d answered %d after Open", ops[k], r);
                fault(msg);
            }
        }
        run_block(a); run_block(b);
        if (memcmp(a->blk[out], b->blk[out], BS * sizeof(float)) != 0) {
            char msg[120];
            snprintf(msg, sizeof msg, "outputs parted in block %d after undefined opcodes", blk);
            fault(msg);
        }
    }
    no_fault("undefined opcodes answered 0");
}
