/* Makes two instances, opens and runs both, closes the first one made, lets
 * the host's heap reuse what was freed, and runs the second: a 5 V sine must
 * stay within +-0.5 and be finite. */
#include "host.h"
#include <math.h>

static int check(Inst* in, int out, const char* when)
{
    for (int i = 0; i < in->bs; i++) {
        float y = in->block[out][i];
        if (!(fabsf(y) <= 0.5001f)) {
            printf("%s: sample %d of the second instance's output is %g (a 5 V sine stays within 0.5)\n", when, i, y);
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* a = h_start(44100.0f, 512, 0);
    Inst* b = h_start(44100.0f, 512, 0);
    int outA = h_find_pin(a, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    int outB = h_find_pin(b, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    for (int k = 0; k < 4; k++) { h_block(a); h_block(b); }
    if (check(a, outA, "both open") || check(b, outB, "both open")) return 2;
    printf("both instances open: outputs in range\n");
    printf("Close of the first instance answered %d\n", h_close(a));
    /* the host goes on with its own work: allocations that may reuse the freed memory */
    for (int n = 0; n < 64; n++) {
        size_t sz = 16384 + 16 * (size_t)(n % 8);
        float* p = (float*)malloc(sz);
        for (size_t i = 0; i < sz / 4; i++) p[i] = 1.0e30f;
    }
    int bad = 0;
    for (int k = 0; k < 4 && !bad; k++) { h_block(b); bad = check(b, outB, "after the first instance closed"); }
    if (bad) h_fail("closing one instance broke another one still open (R2.5)");
    printf("no fault shown\n");
    return 0;
}
