/* Runs the delay, changes the sample rate while open as a host may, and
 * counts heap allocations made inside the following process calls. */
#include "host.h"
#include "allocs.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    h_hook_allocs(argv[1]);
    Inst* in = h_start(44100.0f, 256, 0);
    const float rates[3] = {48000.0f, 96000.0f, 22050.0f};
    for (int b = 0; b < 8; b++) {
        h_counting = 1; h_allocs = 0;
        h_block(in);
        h_counting = 0;
        if (h_allocs) { printf("block %d at 44100 Hz allocated %d times\n", b, h_allocs); h_fail("heap allocation in a process call (R8.1)"); }
    }
    printf("8 blocks at 44100 Hz: no allocation\n");
    for (int r = 0; r < 3; r++) {
        h_dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, 0, NULL, rates[r]);
        for (int b = 0; b < 4; b++) {
            h_counting = 1; h_allocs = 0;
            h_block(in);
            h_counting = 0;
            if (h_allocs) {
                printf("after SetSampleRate(%g) while open, process (offset 0, count 256) of block %d made %d heap allocation(s)\n",
                       rates[r], b, h_allocs);
                h_fail("heap allocation in a process call (R8.1)");
            }
        }
    }
    printf("no fault shown\n");
    return 0;
}
