/* Opens at 256, then changes the block size while open (smaller, larger,
 * smaller again) with new buffers, and checks the canaries after each block. */
#include "host.h"
int main(int argc, char** argv)
{
    static const int sizes[] = { 256, 64, 1, 512, 100 };
    load(argv[1]);
    Inst* in = open_inst(44100.0f, 256, 0);
    for (unsigned s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
        set_block_size(in, sizes[s]);
        for (int b = 0; b < 3; ++b) {
            for (int p = 0; p < in->npins; ++p)
                if (in->pin[p].direction == SE_PIN_IN && in->pin[p].datatype == SE_DATATYPE_AUDIO)
                    for (int k = 0; k < in->bs; ++k) in->blk[p][k] = 0.25f;
            run_block(in);
            int pin, w = canary_broken(in, &pin);
            if (w >= 0) {
                char msg[160];
                snprintf(msg, sizeof msg, "after block size %d set while open (opened at 256), pin %d guard word %d overwritten", sizes[s], pin, w);
                fault(msg);
            }
        }
    }
    close_inst(in);
    no_fault("writes stay inside the blocks");
}
