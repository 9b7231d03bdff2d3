/* The instance releases what it obtains, in every way a host uses it: the
 * heap blocks still held after 32 cycles may not exceed those after 8, for
 * create/open/run/close and for a second Open before Close. */
#define HOST_HEAP
#include "host.h"

#define BS 256

static void cycle(int reopen)
{
    Instance* in = inst_make();
    int k;
    inst_setup(in, 48000.0f, BS);
    for (k = 0; k < 2; ++k) inst_run_block(in, NULL, 0);
    if (reopen) {
        inst_open(in);
        for (k = 0; k < 2; ++k) inst_run_block(in, NULL, 0);
    }
    inst_close(in);
    g_ninst = 0; /* the host forgets the instance with its record */
}

static int held_after(int cycles, int reopen)
{
    int i;
    for (i = 0; i < cycles; ++i) cycle(reopen);
    return g_heap.nlive;
}

int main(int argc, char** argv)
{
    static const char* kWay[2] = { "create/open/run/close", "a second Open before Close" };
    int way;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    for (way = 0; way < 2; ++way) {
        int at8, at32;
        cycle(way); /* warm up whatever the runtime keeps for itself */
        g_heap.nlive = 0;
        g_heap.on = 1;
        at8 = held_after(8, way);
        at32 = held_after(24, way);
        g_heap.on = 0;
        if (at32 > at8) fault("%s: %d heap blocks held after 8 cycles, %d after 32", kWay[way], at8, at32);
        if (g_heap.doubleFrees) fault("%s: a block was freed twice", kWay[way]);
    }
    no_fault("nothing held after the cycles");
    return 0;
}
