/* Compares MXCSR (without its exception flags) before and after every call:
 * blocks with signal, then every input Idle and silence until the tail dies. */
#include "host.h"
/* One instance gets a square wave, then silence, then streaming pins again. Each block passes
   through checked_block, which reads the control bits right around the process call and only then
   moves on with next_block. */
#define BS 256
static void checked_block(Inst* in, const char* when) {
    /* Ordinary arithmetic sets the sticky flags in bits 0 to 5, so 0x1FA0 and 0x1F80 have to count
       as equal. */
    unsigned before = read_mxcsr() & ~0x3Fu;
    process(in, 0, BS);
    unsigned after = read_mxcsr() & ~0x3Fu;
    next_block(in);
    if (before != after) {
        char msg[160];
        snprintf(msg, sizeof msg, "MXCSR 0x%04X before a process call (%s), 0x%04X after", before, when, after);
        fault(msg);
    }
}
int main(int argc, char** argv)
{
    load(argv[1]);
    Inst* in = open_inst(44100.0f, BS, 0);
    int inp = find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < BS; ++k) in->blk[inp][k] = (k / 20) % 2 ? 0.5f : -0.5f;
        checked_block(in, "signal");
    }
    for (int k = 0; k < BS; ++k) in->blk[inp][k] = 0.0f;
    for (int p = 0; p < in->npins; ++p)
        if (in->pin[p].direction == SE_PIN_IN) pin_status(in, p, SE_PIN_STATUS_IDLE);
    /* 400 blocks of 256 are 102400 samples, about 2.3 seconds at 44100. */
    for (int b = 0; b < 400; ++b) checked_block(in, "silence, inputs idle");
    for (int p = 0; p < in->npins; ++p)
        if (in->pin[p].direction == SE_PIN_IN) pin_status(in, p, SE_PIN_STATUS_STREAMING);
    checked_block(in, "streaming again");
    close_inst(in);
    no_fault("floating-point state kept");
}
