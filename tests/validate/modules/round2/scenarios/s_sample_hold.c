/* Runs the sample and hold at a sample clock past 2^24, cut into calls of one
 * sample, with a trigger edge in the block, and checks every reported clock
 * lies inside the call that sent it. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    const int start = 50000001;
    Inst* in = h_start(48000.0f, 64, start);
    int trig = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 1);
    int sig = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    for (int i = 0; i < 64; i++) { in->block[sig][i] = 0.3f; in->block[trig][i] = (i >= 2 && i < 20) ? 0.5f : 0.0f; }
    for (int off = 0; off < 64; off++) {
        int n0 = h_nlog;
        h_process(in, off, 1);
        for (int k = n0; k < h_nlog; k++) {
            Req* q = &h_log[k];
            if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
            int first = in->block_start + off, last = first;
            printf("process (offset %d, count 1) at clock %d reported pin %d status %d at clock %d\n",
                   off, first, q->index, q->value, (int)q->ptr);
            if ((int)q->ptr < first || (int)q->ptr > last) {
                h_fail("SetPinStatus names a clock outside the call that sent it (R5.4)");
            }
        }
    }
    printf("no fault shown\n");
    return 0;
}
