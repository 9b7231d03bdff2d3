/* A block cut into several calls writes the same outputs as the block run
 * whole: two instances, the same inputs and control changes, one run whole
 * and one cut at random into calls of 1 to 70 samples. */
#include "host.h"

#define BS 512
#define BLOCKS 10

/* Distance between two floats in steps of representable values. Float bits are sign and magnitude,
   so negative ones are reflected to make the integers rise with the value: -0.0 becomes 0 and
   equals +0.0, and the smallest negative denormal becomes -1. */
static int ulps(float a, float b)
{
    int32_t x = (int32_t)bits_at(&a), y = (int32_t)bits_at(&b);
    if (x < 0) x = (int32_t)0x80000000 - x;
    if (y < 0) y = (int32_t)0x80000000 - y;
    return x > y ? x - y : y - x;
}

int main(int argc, char** argv)
{
    static const float levels[] = { 1.0f, 0.25f, 2.0f, 0.0f, 0.7f };
    Instance *whole, *cut;
    int k, i, p, warned = 0;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    g_rng = 20240607u;
    whole = inst_make();
    cut = inst_make();
    inst_setup(whole, 44100.0f, BS);
    inst_setup(cut, 44100.0f, BS);
    for (k = 0; k < BLOCKS; ++k) {
        int cuts[BS], ncuts = 0, total = 0;
        for (i = 0; i < BS; ++i) {
            /* A ramp of period 50 from -0.15 up to 0.144. It counts samples over the whole run, so
               it goes on across block borders instead of starting again. */
            float v = 0.3f * (float)((k * BS + i) % 50) / 50.0f - 0.15f;
            for (p = 0; p < whole->npins; ++p)
                if (is_audio(whole, p) && is_input(whole, p)) whole->buf[p][i] = cut->buf[p][i] = v;
        }
        /* a control change at the start of some blocks */
        if (k % 2 == 1) {
            for (p = 0; p < whole->npins; ++p) {
                if (!is_input(whole, p) || whole->pin[p].datatype != SE_DATATYPE_FLOAT) continue;
                /* Blocks 1, 3, 5, 7 and 9 take levels 0 to 4 in turn. Both instances get the value
                   before either is sent its status event. */
                set_float(whole, p, levels[(k / 2) % 5]);
                set_float(cut, p, levels[(k / 2) % 5]);
                inst_status(whole, 0, p, SE_PIN_STATUS_CHANGED);
                inst_status(cut, 0, p, SE_PIN_STATUS_CHANGED);
            }
        }
        while (total < BS) {
            /* The last cut may carry the total past BS: 500 samples so far and a cut of 30 make
               530. Cuts are at least 1 long, so BS entries are enough. */
            cuts[ncuts] = rnd_range(1, 70);
            total += cuts[ncuts++];
        }
        inst_run_block(whole, NULL, 0);
        inst_run_block(cut, cuts, ncuts);
        for (p = 0; p < whole->npins; ++p) {
            if (!is_audio(whole, p) || is_input(whole, p)) continue;
            for (i = 0; i < BS; ++i) {
                float a = whole->buf[p][i], b = cut->buf[p][i];
                /* Equal bits pass first, so identical NaNs count as equal. Different bits pass
                   only when both values are finite and at most 4 steps apart, and these are
                   counted for the closing message. */
                if (bits_at(&whole->buf[p][i]) == bits_at(&cut->buf[p][i])) continue;
                if (isfinite(a) && isfinite(b) && ulps(a, b) <= 4) {
                    warned++;
                    continue;
                }
                fault("output pin %d, block %d sample %d: %.9g run whole, %.9g cut", p, k, i, a, b);
            }
        }
    }
    no_fault("cut blocks wrote what whole blocks wrote (%d samples within 4 ulps)", warned);
    return 0;
}
