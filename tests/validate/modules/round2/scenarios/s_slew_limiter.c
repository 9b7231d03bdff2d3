/* Runs a block, then process calls of 0 samples at the start and at the end
 * of the next block, and checks that they changed no output. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(48000.0f, 64, 0);
    int pin = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    int out = h_find_pin(in, SE_PIN_OUT, SE_DATATYPE_AUDIO, 0);
    for (int i = 0; i < 64; i++) in->block[pin][i] = 0.5f;
    h_block(in);
    float before[64]; memcpy(before, in->block[out], sizeof before);
    h_process(in, 0, 0);
    int changed = memcmp(before, in->block[out], sizeof before) != 0;
    if (changed) printf("process (offset 0, count 0) changed output sample 0: %g -> %g\n", before[0], in->block[out][0]);
    h_process(in, 64, 0);
    int side;
    int p = h_canaries(in, &side);
    if (p >= 0) printf("process (offset 64, count 0) wrote the guard %s the block of pin %d\n", side ? "after" : "before", p);
    if (changed || p >= 0) h_fail("a process call of 0 samples changed an output (R6.1)");
    printf("no fault shown\n");
    return 0;
}
