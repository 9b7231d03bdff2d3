/* Every event kind is taken without writing outside a block: at the size of
 * Open, and again after a smaller block size was set while open (with new,
 * smaller buffers). The guard samples around every block are checked after
 * each event and each block. */
#include "host.h"

static void drive(Inst* a, const char* phase)
{
    char msg[160];
    static const int values[] = {0, 0x1234, -1};
    for (int v = 0; v < 3; v++) {
        fill_sine(inst_buf(a, 0), a->blockSize, a->blockStart, 200.0, 44100.0);
        inst_process(a, 0, a->blockSize / 2);
        inst_event(a, SE_EVENT_SHORT, values[v], 0, 0);
        if (!inst_guards_ok(a, msg, sizeof msg)) fault_shown("ShortEvent (value %d) %s: %s", values[v], phase, msg);
        inst_process(a, a->blockSize / 2, a->blockSize - a->blockSize / 2);
        if (!inst_guards_ok(a, msg, sizeof msg)) fault_shown("block after ShortEvent %s: %s", phase, msg);
        inst_next_block(a);
    }
    static const int kinds[] = {SE_EVENT_RUN_OPERATION, 1, 3, 7, 99, -1};
    for (int k = 0; k < 6; k++) {
        inst_event(a, kinds[k], 1, 0, 0);
        if (!inst_guards_ok(a, msg, sizeof msg)) fault_shown("event type %d %s: %s", kinds[k], phase, msg);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_peakhold MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(1, 44100.0f, 512);
    inst_open(a);
    drive(a, "at the size of Open (512)");
    inst_bsize(a, 160);
    drive(a, "after the block size went down to 160 while open");
    inst_close(a);
    no_fault("nothing outside a block was written");
}
