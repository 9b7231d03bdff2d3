/* No block is freed twice, or used after it is freed: freed blocks are held
 * back, filled with 0xFF, through each way a host uses an instance
 * (open/run/close; a second Open at the same rate; a second Open at
 * another rate), and the outputs must stay finite. */
#define HOST_HEAP
#include "host.h"

#define BS 256

static void run(Instance* in, const char* way)
{
    int k, i;
    for (k = 0; k < 6; ++k) {
        for (i = 0; i < BS; ++i) in->buf[0][i] = ((k * BS + i) % 300) < 20 ? 0.5f : 0.0f;
        inst_run_block(in, NULL, 0);
        for (i = 0; i < BS; ++i) {
            float v = in->buf[in->npins - 1][i];
            if (!isfinite(v)) fault("%s: block %d sample %d of the output is %g: a freed block was read", way, k, i, v);
        }
        if (g_heap.doubleFrees) fault("%s: a block freed before was freed again during blocks", way);
    }
}

int main(int argc, char** argv)
{
    static const char* kWay[3] = { "open/run/close", "a second Open at the same rate", "a second Open at another rate" };
    int way;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    g_heap.on = 1;
    for (way = 0; way < 3; ++way) {
        Instance* in = inst_make();
        inst_setup(in, 44100.0f, BS);
        run(in, kWay[way]);
        if (way > 0) {
            if (way == 2) inst_set_rate(in, 48000.0f);
            inst_open(in);
            if (g_heap.doubleFrees) fault("%s: the second Open freed a block it had freed before", kWay[way]);
            run(in, kWay[way]);
        }
        inst_close(in);
        if (g_heap.doubleFrees) fault("%s: Close freed a block it had freed before", kWay[way]);
        g_ninst = 0;
    }
    g_heap.on = 0;
    no_fault("no block freed twice, no freed block read");
    return 0;
}
