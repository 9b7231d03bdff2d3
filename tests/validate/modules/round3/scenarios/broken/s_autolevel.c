/* The module reads no input sample it has not been given. Two instances
 * run the same blocks cut at random into calls of 1 to 70 samples; while
 * each call of the second runs, its input samples past offset + count hold
 * poison (not computed yet, as in a host that runs its modules in order).
 * After every call both must have written the same samples. */
#include "host.h"

static uint32_t seed = 12345u;
static int next_cut(void)
{
    seed = seed * 1664525u + 1013904223u;
    return 1 + (int)((seed >> 16) % 70u);
}

static const float poison[] = {1e30f, -3.0e38f, 7.0f, -1e20f};

static void poisoned_call(Inst* b, int off, int n, int round)
{
    static float saved[4096];
    int p, i, end = off + n;
    for (p = 0; p < b->npins; p++) {
        float* x = blk(b, p);
        if (!x || !is_input(b, p))
            continue;
        memcpy(saved, x + end, (size_t)(b->bsize - end) * sizeof(float));
        for (i = end; i < b->bsize; i++)
            x[i] = poison[round % 4];
        inst_process(b, off, n);
        memcpy(x + end, saved, (size_t)(b->bsize - end) * sizeof(float));
        return; /* one audio input */
    }
}

int main(int argc, char** argv)
{
    static Inst a, b;
    int k, off, i, round = 0;
    if (!scenario_begin(argc, argv) || !inst_make(&a, 1, 0) || !inst_make(&b, 2, 0))
        return host_finish();
    inst_rate(&a, 44100.0f);
    inst_rate(&b, 44100.0f);
    inst_block_size(&a, 256, 1);
    inst_block_size(&b, 256, 1);
    inst_open(&a);
    inst_open(&b);
    for (k = 0; k < 12 && !g_fault[0]; k++) {
        fill_inputs(&a);
        fill_inputs(&b);
        for (off = 0; off < a.bsize && !g_fault[0]; off += 0) {
            int n = next_cut();
            if (n > a.bsize - off) n = a.bsize - off;
            inst_process(&a, off, n);
            poisoned_call(&b, off, n, round++);
            for (i = off; i < off + n; i++)
                if (bits(&blk(&a, 2)[i]) != bits(&blk(&b, 2)[i])) {
                    fault("process (offset %d, count %d) of block %d wrote %.9g at sample %d with the samples past "
                          "the call poisoned, %.9g without: it read samples it had not been given",
                          off, n, k, blk(&b, 2)[i], i, blk(&a, 2)[i]);
                    break;
                }
            off += n;
        }
        a.bstart += a.bsize; a.clock = a.bstart;
        b.bstart += b.bsize; b.clock = b.bstart;
    }
    inst_close(&a);
    inst_close(&b);
    return host_finish();
}
