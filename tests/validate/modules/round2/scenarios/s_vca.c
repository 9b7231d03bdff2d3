/* Delivers an input status event from a record the host reuses once the
 * event call has returned, then runs a block: a module that kept the pointer
 * reads the host's later contents. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 128, 0);
    int pin = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    HostEvent* ev = (HostEvent*)malloc(sizeof(HostEvent));
    ev->clock = in->clock; ev->type = SE_EVENT_PIN_STATUS_CHANGE; ev->value = SE_PIN_STATUS_IDLE;
    ev->value2 = 0; ev->extra = pin;
    h_in_call = 1;
    in->rec->event(in->rec->object, ev);
    h_in_call = 0;
    /* the record was valid for that call only: the host reuses it */
    ev->clock = 0x55555555; ev->type = 0x55555555; ev->value = -1; ev->value2 = 0x5555; ev->extra = 0x55555555;
    int n0 = h_nlog;
    h_block(in);
    for (int k = n0; k < h_nlog; k++) {
        Req* q = &h_log[k];
        if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
        printf("after the event (input status 0 = Idle) the next block reported pin %d status %d\n", q->index, q->value);
        if (q->value != SE_PIN_STATUS_IDLE)
            h_fail("the module read the event record after the event call returned (R7.2)");
    }
    printf("no fault shown\n");
    return 0;
}
