/* One instance is made, opened, run and closed; the host then uses its heap
 * for other work (blocks filled with a marker), as any host does, and makes
 * a second instance. A sine LFO at level 1 must stay within [-1, 1]. */
#include "scen.h"

static int run_and_check(Inst *in, const char *which)
{
    int out = desc_named(in, "Out");
    int bad = 0;
    for (int b = 0; b < 4; b++) {
        run(in, 0, in->blockSize);
        for (int i = 0; i < in->blockSize; i++) {
            float v = in->block[out][i];
            if (!(v >= -1.0001f && v <= 1.0001f)) {
                if (bad < 3) printf("%s: sample %d of block %d is %g\n", which, i, b, v);
                bad++;
            }
        }
        next_block(in);
    }
    printf("%s: %d samples out of [-1, 1]\n", which, bad);
    return bad;
}

int main(int argc, char **argv)
{
    start_scenario("an instance made after all others closed must not use freed memory", argc, argv);
    load_module(argv[1]);
    Inst *a = make_instance(256, 44100.0f);
    open_instance(a);
    run_and_check(a, "first instance");
    close_instance(a);

    /* The host's own allocations after the close. */
    void *work[16];
    for (int k = 0; k < 16; k++) {
        size_t n = 2049 * sizeof(float);
        float *p = (float *)malloc(n);
        for (size_t i = 0; i < n / sizeof(float); i++) p[i] = 1.0e30f;
        work[k] = p;
    }
    Inst *b = make_instance(256, 44100.0f);
    open_instance(b);
    int bad = run_and_check(b, "second instance");
    /* Closing the second instance would free the same table again. */
    if (bad) fail_exit("the second instance read memory the first one's Close freed");
    close_instance(b);
    for (int k = 0; k < 16; k++) free(work[k]);
    return 0;
}
