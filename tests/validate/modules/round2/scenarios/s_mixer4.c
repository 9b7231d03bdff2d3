/* Opens the mixer and checks that every SetPinStatus names an output pin. */
#include "host.h"

/* Runs two blocks after Open, then scans the whole request log, opening included, and fails if a
   status report names an input pin. */
int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 256, 0);
    h_block(in);
    h_block(in);
    int bad = 0;
    for (int k = 0; k < h_nlog; k++) {
        Req* q = &h_log[k];
        if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
        int p = q->index;
        /* An index outside the described pins prints as "?" and does not count as a fault here. */
        const char* dir = (p >= 0 && p < in->npins) ? (in->d[p].direction == SE_PIN_IN ? "In" : "Out") : "?";
        printf("SetPinStatus pin %d (%s) status %d clock %d\n", p, dir, q->value, (int)q->ptr);
        if (p >= 0 && p < in->npins && in->d[p].direction == SE_PIN_IN) bad = 1;
    }
    if (bad) h_fail("SetPinStatus names the module's own input pins (R5.3)");
    printf("no fault shown\n");
    return 0;
}
