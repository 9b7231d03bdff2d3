/* Two instances on the same input, cut alike into random calls; in one the
 * input samples past each call's offset + count hold poison during the call.
 * Both must write the same outputs after every call. */
#include "host.h"
#define BS 200
int main(int argc, char** argv)
{
    static float sig[BS];
    load(argv[1]);
    Inst* a = open_inst(44100.0f, BS, 0);
    Inst* p = open_inst(44100.0f, BS, 0);
    int inp = find_pin(a, SE_PIN_IN, SE_DATATYPE_AUDIO, 0), out = find_pin(a, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    for (int b = 0; b < 8; ++b) {
        for (int k = 0; k < BS; ++k) sig[k] = (float)((b * BS + k) % 23) * 0.02f - 0.2f;
        memcpy(a->blk[inp], sig, sizeof sig);
        int off = 0;
        while (off < BS) {
            int n = 1 + (int)(rnd() % 50);
            if (off + n > BS) n = BS - off;
            memcpy(p->blk[inp], sig, sizeof sig);
            for (int k = off + n; k < BS; ++k) p->blk[inp][k] = (k & 1) ? 3.0e38f : -1.0e30f;
            process(a, off, n);
            process(p, off, n);
            for (int k = off; k < off + n; ++k)
                if (memcmp(&a->blk[out][k], &p->blk[out][k], 4) != 0) {
                    char msg[200];
                    snprintf(msg, sizeof msg, "block %d call (offset %d, count %d): sample %d is %g beside %g when unread samples hold poison", b, off, n, k, p->blk[out][k], a->blk[out][k]);
                    fault(msg);
                }
            off += n;
        }
        next_block(a); next_block(p);
    }
    no_fault("no unread sample read");
}
