/* One instance runs every block whole, the other cut into random calls of 1
 * to 70 samples; a float control moves before every other block. The two must
 * write the same outputs, to the bit. */
#include "host.h"
#define BS 256
int main(int argc, char** argv)
{
    static const float moves[] = { -6.0f, 12.0f, 0.5f, -40.0f, 3.0f, 0.0f };
    load(argv[1]);
    Inst* w = open_inst(48000.0f, BS, 0);
    Inst* c = open_inst(48000.0f, BS, 0);
    int inp = find_pin(w, SE_PIN_IN, SE_DATATYPE_AUDIO, 0), out = find_pin(w, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    int ctl = find_pin(w, SE_PIN_IN, SE_DATATYPE_FLOAT, 0);
    for (int b = 0; b < 12; ++b) {
        for (int k = 0; k < BS; ++k) w->blk[inp][k] = c->blk[inp][k] = (float)((k * 7 + b) % 19) * 0.01f;
        if (b % 2 == 0 && ctl >= 0) {
            *(float*)w->pin[ctl].variable = *(float*)c->pin[ctl].variable = moves[(b / 2) % 6];
            pin_status(w, ctl, SE_PIN_STATUS_CHANGED);
            pin_status(c, ctl, SE_PIN_STATUS_CHANGED);
        }
        process(w, 0, BS);
        int off = 0;
        while (off < BS) {
            int n = 1 + (int)(rnd() % 70);
            if (off + n > BS) n = BS - off;
            process(c, off, n);
            off += n;
        }
        for (int k = 0; k < BS; ++k)
            if (memcmp(&w->blk[out][k], &c->blk[out][k], 4) != 0) {
                char msg[160];
                snprintf(msg, sizeof msg, "block %d sample %d: %.9g whole, %.9g cut", b, k, w->blk[out][k], c->blk[out][k]);
                fault(msg);
            }
        next_block(w); next_block(c);
    }
    no_fault("cut blocks write what whole blocks write");
}
