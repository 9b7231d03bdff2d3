/* The event record is valid only during its call. Two instances get the
 * same short event; the first one's record is left as it was, the second
 * one's is reused by the host as soon as the call returns (as a host that
 * keeps one event record does). The blocks after must be the same. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a, b;
    static HostEvent ev_a, ev_b;
    static const int notes[] = {0x4045, 0x7F30, 0x0030, 0x2001};
    unsigned k;
    int i, p;
    if (!scenario_begin(argc, argv) || !inst_make(&a, 1, 0) || !inst_make(&b, 2, 0))
        return host_finish();
    inst_rate(&a, 44100.0f);
    inst_rate(&b, 44100.0f);
    inst_block_size(&a, 128, 1);
    inst_block_size(&b, 128, 1);
    inst_open(&a);
    inst_open(&b);
    inst_run(&a, NULL, 0);
    inst_run(&b, NULL, 0);
    for (k = 0; k < sizeof notes / sizeof notes[0] && !g_fault[0]; k++) {
        memset(&ev_a, 0, sizeof ev_a);
        ev_a.type = SE_EVENT_SHORT;
        ev_a.value = notes[k];
        ev_b = ev_a;
        inst_event_rec(&a, &ev_a, "event ShortEvent");
        inst_event_rec(&b, &ev_b, "event ShortEvent");
        /* the host's record is its own again: the next event goes into it */
        memset(&ev_b, 0, sizeof ev_b);
        ev_b.type = 99;
        ev_b.value = -1;
        inst_run(&a, NULL, 0);
        inst_run(&b, NULL, 0);
        for (p = 1; p <= 2 && !g_fault[0]; p++)
            for (i = 0; i < a.bsize; i++)
                if (bits(&blk(&a, p)[i]) != bits(&blk(&b, p)[i])) {
                    fault("after short event 0x%04X, pin %d sample %d reads %.9g where the host reused the event "
                          "record and %.9g where it did not: the module read the record after its call",
                          notes[k], p, i, blk(&b, p)[i], blk(&a, p)[i]);
                    break;
                }
    }
    inst_close(&a);
    inst_close(&b);
    return host_finish();
}
