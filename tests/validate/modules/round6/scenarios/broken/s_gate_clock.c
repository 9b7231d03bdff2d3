/* Runs from 700 samples before 2^24 across it (and across the wrap of 2^31),
 * with a pulse train on the audio input, and checks that every SetPinStatus
 * names a sample of the call that sent it. */
#include "host.h"
#define BS 256
static void run_across(int start)
{
    g_nreq = 0;
    Inst* in = open_inst(48000.0f, BS, start);
    int clk = find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    for (int b = 0; b < 6; ++b) {
        for (int k = 0; k < BS; ++k) in->blk[clk][k] = (((unsigned)(in->block_start + k)) / 3u) % 2u ? 0.5f : 0.0f;
        int off = 0;
        while (off < BS) {
            int n = 1 + (int)(rnd() % 40);
            if (off + n > BS) n = BS - off;
            process(in, off, n);
            off += n;
        }
        next_block(in);
    }
    for (int i = 0; i < g_nreq; ++i) {
        Request* q = &g_req[i];
        if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
        int c = (int)(intptr_t)q->ptr;
        unsigned rel = (unsigned)c - (unsigned)q->call_start, len = (unsigned)q->call_end - (unsigned)q->call_start;
        if (rel >= len) {
            char msg[200];
            snprintf(msg, sizeof msg, "report on pin %d names clock %d, call covered %d to %d", q->index, c, q->call_start, q->call_end - 1);
            fault(msg);
        }
    }
    close_inst(in);
}
int main(int argc, char** argv)
{
    load(argv[1]);
    run_across(1000);
    run_across((1 << 24) - 700);
    run_across(0x7FFFFFFF - 700);
    no_fault("every report names a sample of its call");
}
