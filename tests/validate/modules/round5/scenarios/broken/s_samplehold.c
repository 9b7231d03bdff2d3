/* Every SetPinStatus names a sample of the call that sends it: a process
 * call's first to last sample, or an event's or dispatch call's current
 * clock. The host's clock here starts 700 samples before 2^24, as a host
 * that has been running a while; the mode is moved right after Open, between
 * blocks, and between the calls of a cut block, and after a second Open. */
#include "host.h"

static void judge(int from)
{
    for (int i = from; i < g_nreq; i++) {
        Req* q = &g_req[i];
        if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
        int32_t c = (int32_t)q->ptr;
        uint32_t span = (uint32_t)q->callEnd - (uint32_t)q->callStart;
        if ((uint32_t)c - (uint32_t)q->callStart > span)
            fault_shown("SetPinStatus for pin %d named clock %d in %s whose samples run from clock %d to %d",
                        q->index, c, q->inProcess ? "a process call" : "an event or dispatch call", q->callStart, q->callEnd);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_samplehold MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(4, 44100.0f, 256);
    a->blockStart = a->clock = (1 << 24) - 700;
    int mode = inst_pin(a, "Mode"), trig = inst_pin(a, "Trigger"), in = inst_pin(a, "In");
    int16_t* mv = (int16_t*)a->desc[mode].variable;
    for (int round = 0; round < 2; round++) {
        int from = g_nreq;
        inst_open(a);
        judge(from);
        for (int blk = 0; blk < 6; blk++) {
            from = g_nreq;
            fill_pulse(inst_buf(a, trig), 256, 64, 8, 1.0f);
            fill_sine(inst_buf(a, in), 256, a->blockStart, 50.0, 44100.0);
            if (blk == 0 || blk == 3) { /* a control moved before the block's first call */
                *mv = (int16_t)(blk == 0);
                inst_status(a, mode, SE_PIN_STATUS_CHANGED);
            }
            inst_process(a, 0, 100);
            if (blk == 2) {
                *mv = 1;
                inst_status(a, mode, SE_PIN_STATUS_CHANGED);
            }
            inst_process(a, 100, 156);
            judge(from);
            inst_next_block(a);
        }
    }
    inst_close(a);
    no_fault("every report named a sample of its call");
}
