/* What an instance obtains it releases, in every way a host uses it. Cycles
 * of make / open / run / close, plain and with block-size changes while open
 * (each with new buffers): the module's heap blocks still held after 32
 * cycles must not exceed those after 8. */
#define HOST_HEAP_HOOKS 1
#include "host.h"

static void cycle(int resize)
{
    Inst* a = inst_new(5, 44100.0f, 256);
    inst_open(a);
    fill_sine(inst_buf(a, inst_pin(a, "In")), 256, 0, 100.0, 44100.0);
    inst_block(a, NULL, 0);
    inst_next_block(a);
    if (resize) {
        static const int sizes[] = {64, 70, 4096, 256};
        for (int s = 0; s < 4; s++) {
            inst_bsize(a, sizes[s]);
            inst_block(a, NULL, 0);
            inst_next_block(a);
        }
    }
    if (inst_close(a) != 1) host_die("Close did not answer 1");
    g_ninst = 0; /* the slot is free again */
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_vca MODULE");
    host_load(argv[1]);
    for (int way = 0; way < 2; way++) {
        const char* name = way ? "with block-size changes while open" : "make/open/run/close";
        int after8 = 0, after32 = 0;
        int start = g_nlive;
        for (int c = 1; c <= 32; c++) {
            cycle(way);
            if (c == 8) after8 = g_nlive - start;
            if (c == 32) after32 = g_nlive - start;
        }
        printf("%s: %d blocks held after 8 cycles, %d after 32\n", name, after8, after32);
        if (after32 > after8)
            fault_shown("%s: the module holds %d heap blocks after 8 cycles and %d after 32", name, after8, after32);
    }
    no_fault("nothing held grows with the cycles");
}
