/* Every SetPinStatus names a pin of the table (0 to the pin count - 1) and a
 * status the host interface knows: Idle, Changed or Streaming. Send every pin every
 * status, 3 and 7 included (both count as moving), with a block after each. */
#include "host.h"

static void judge(Inst* in, int from)
{
    for (int i = from; i < g_nreq; i++) {
        Req* q = &g_req[i];
        if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
        if (q->index < 0 || q->index >= in->npins)
            fault_shown("SetPinStatus named pin %d; the table has %d pins", q->index, in->npins);
        if (q->value != SE_PIN_STATUS_IDLE && q->value != SE_PIN_STATUS_CHANGED && q->value != SE_PIN_STATUS_STREAMING)
            fault_shown("SetPinStatus reported status %d for pin %d, which is neither Idle, Changed nor Streaming", q->value, q->index);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_lognot MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(9, 44100.0f, 200);
    inst_open(a);
    static const int statuses[] = {SE_PIN_STATUS_STREAMING, SE_PIN_STATUS_IDLE, SE_PIN_STATUS_CHANGED, 3, 7};
    for (int p = 0; p < a->npins; p++)
        for (int s = 0; s < 5; s++) {
            int from = g_nreq;
            fill_pulse(inst_buf(a, 0), 200, 50, 20, 1.0f);
            inst_status(a, p, statuses[s]);
            inst_process(a, 0, 120);
            inst_process(a, 120, 80);
            inst_next_block(a);
            judge(a, from);
        }
    inst_close(a);
    no_fault("every report named a pin of the table and a known status");
}
