/* Sends the input every status, 3 (moving) included, and checks that every
 * SetPinStatus carries Idle, Changed or Streaming. */
#include "host.h"

/* Sends one status event and runs one block for each of four statuses, then checks the status
   values the module reported in return. */
int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 128, 0);
    int pin = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    int statuses[4] = {SE_PIN_STATUS_IDLE, SE_PIN_STATUS_CHANGED, SE_PIN_STATUS_STREAMING, 3};
    for (int s = 0; s < 4; s++) {
        /* Marks the log's end before the event, so the scan below covers just the requests caused
           by this status, from the event call or the block. */
        int n0 = h_nlog;
        h_event(in, SE_EVENT_PIN_STATUS_CHANGE, statuses[s], 0, pin);
        h_block(in);
        for (int k = n0; k < h_nlog; k++) {
            Req* q = &h_log[k];
            if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
            printf("after input status %d: SetPinStatus pin %d status %d\n", statuses[s], q->index, q->value);
            if (q->value < 0 || q->value > 2) h_fail("SetPinStatus carries a status the contract does not know (R5.2)");
        }
    }
    printf("no fault shown\n");
    return 0;
}
