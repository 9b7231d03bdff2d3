/* Every SetPinStatus names a sample of the call that sends it. The clock
 * starts 700 samples before 2^24 and every call ends on a sample where the
 * pulse input rises, so a report rounded to a neighbouring clock lands
 * outside its call. */
#include "host.h"

static void run_cut_at_edges(Inst* in)
{
    int off = 0, i;
    fill_inputs(in);
    for (i = 0; i < in->bsize; i++) {
        int c = in->bstart + i;
        if (pulse_at(c) > pulse_at(c - 1) || i == in->bsize - 1) {
            inst_process(in, off, i + 1 - off);
            off = i + 1;
        }
    }
    in->bstart += in->bsize;
    in->clock = in->bstart;
}

int main(int argc, char** argv)
{
    static Inst a;
    int k;
    if (scenario_begin(argc, argv) && inst_make(&a, 7, (1 << 24) - 700)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        for (k = 0; k < 6 && !g_fault[0]; k++)
            run_cut_at_edges(&a);
        inst_close(&a);
    }
    return host_finish();
}
