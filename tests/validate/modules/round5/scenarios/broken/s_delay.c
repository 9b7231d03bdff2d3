/* No block is read or written after it is freed. Every block the module
 * frees inside a call is held back with every byte 0xFF (a NaN as a sample),
 * so a read after free shows in the output. The rate is changed while open,
 * up and down, between blocks of a steady sine. */
#define HOST_HEAP_HOOKS 1
#include "host.h"

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_delay MODULE");
    host_load(argv[1]);
    g_poison_frees = 1;
    Inst* a = inst_new(1, 44100.0f, 256);
    inst_open(a);
    int ip = inst_pin(a, "In"), op = inst_pin(a, "Out");
    static const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 192000.0f, 8000.0f};
    for (int r = 0; r < 6; r++) {
        if (r) inst_rate(a, rates[r]);
        for (int blk = 0; blk < 8; blk++) {
            fill_sine(inst_buf(a, ip), 256, a->blockStart, 330.0, rates[r]);
            inst_process(a, 0, 200);
            inst_process(a, 200, 56);
            for (int k = 0; k < 256; k++)
                if (!isfinite(inst_buf(a, op)[k]))
                    fault_shown("block %d after the rate went from %g to %g while open: output sample %d reads %08X, "
                                "the poison of a block freed in dispatch SetSampleRate",
                                blk, rates[r - 1 < 0 ? 0 : r - 1], rates[r], k, bits_of(inst_buf(a, op)[k]));
            inst_next_block(a);
        }
    }
    inst_close(a);
    no_fault("nothing freed was read");
}
