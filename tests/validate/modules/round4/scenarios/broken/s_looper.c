/* No heap allocation from any process or event call: a long run of process
 * calls cut at random, every choice moved to each of its labels and held
 * there for a while, with status events between blocks. */
#define HOST_HEAP
#include "host.h"

#define BS 512
#define BLOCKS_PER_LABEL 400

int main(int argc, char** argv)
{
    Instance* in;
    int p, l, k, i;
    long calls = 0;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    g_rng = 99u;
    in = inst_make();
    inst_setup(in, 44100.0f, BS);
    g_heap.on = 1;
    for (p = 0; p < in->npins; ++p) {
        int labels = 1;
        const char* t;
        if (!is_input(in, p) || in->pin[p].datatype != SE_DATATYPE_CHOICE) continue;
        for (t = in->pin[p].listText; t && *t; ++t) labels += *t == ',';
        for (l = 0; l < labels; ++l) {
            set_choice(in, p, (int16_t)l);
            inst_status(in, 0, p, SE_PIN_STATUS_CHANGED);
            for (k = 0; k < BLOCKS_PER_LABEL; ++k) {
                int cuts[BS], n = 0, total = 0;
                for (i = 0; i < BS; ++i) in->buf[0][i] = 0.2f * (float)((k * BS + i) % 100) / 100.0f;
                while (total < BS) total += (cuts[n++] = rnd_range(1, 90));
                inst_run_block(in, cuts, n);
                calls += n;
                if (g_heap.audioAllocs)
                    fault("%s call %ld allocated (Mode label %d, block %d of it, %.1f s into the label)",
                          g_heap.firstAudioAllocCall, g_heap.firstAudioAllocNumber, l, k,
                          (double)k * BS / 44100.0);
            }
        }
    }
    g_heap.on = 0;
    inst_close(in);
    no_fault("%ld process calls, no allocation", calls);
    return 0;
}
