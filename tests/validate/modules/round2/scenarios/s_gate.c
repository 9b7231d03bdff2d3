/* Opens at block size 1024, changes the size to 64 while open with new
 * buffers, then sends the gate input Idle, and checks the guards around the
 * new blocks. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 1024, 0);
    int gate = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 1);
    h_block(in);
    /* new, larger allocations so a write past 64 samples lands in guards, not the heap's own words */
    h_bind(in, 64);
    h_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, 64, NULL, 0.0f);
    h_block(in);
    int side;
    int p = h_canaries(in, &side);
    if (p >= 0) { printf("guard changed before the event\n"); return 2; }
    for (int i = 0; i < 64; i++) in->block[gate][i] = 0.0f;
    h_event(in, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_IDLE, 0, gate);
    p = h_canaries(in, &side);
    if (p >= 0) {
        printf("event PinStatusChange (pin %d, status 0) at block size 64 wrote the guard %s the block of pin %d (%s)\n",
               gate, side ? "after" : "before", p, in->d[p].name);
        h_fail("the module wrote outside the block after a block-size change while open (R4.4, R6.2)");
    }
    printf("no fault shown\n");
    return 0;
}
