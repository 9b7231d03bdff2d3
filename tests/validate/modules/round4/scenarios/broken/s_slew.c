/* The module never touches a block after a block-size change has replaced
 * it: the host changes the size while open, each time with new blocks, and
 * watches the old ones (filled with a guard pattern) through the next calls.
 * The new output blocks must be written (after a raise, as far as the size
 * at Open). */
#include "host.h"

#define MAXOLD 64

int main(int argc, char** argv)
{
    static const int sizes[] = { 256, 64, 64, 1, 300, 300, 4096, 77 };
    struct Old { float* mem; int len; int pin; int size; } old[MAXOLD];
    int nold = 0, s, p, i, k;
    Instance* in;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    in = inst_make();
    inst_setup(in, 44100.0f, 256);
    for (p = 0; p < in->npins; ++p)
        if (is_audio(in, p) && is_input(in, p)) fill_input(in, p, 0.5f);
    inst_run_block(in, NULL, 0);
    for (s = 1; s < (int)(sizeof sizes / sizeof sizes[0]); ++s) {
        int size = sizes[s];
        /* retire the current blocks */
        for (p = 0; p < in->npins; ++p) {
            if (!is_audio(in, p)) continue;
            old[nold].mem = in->mem[p];
            old[nold].len = in->bufLen[p] + 2 * GUARD;
            old[nold].pin = p;
            old[nold].size = in->bufLen[p];
            for (i = 0; i < old[nold].len; ++i) put_bits(&old[nold].mem[i], CANARY_BITS);
            nold++;
        }
        inst_new_blocks(in, size);
        inst_set_block_size(in, size);
        for (k = 0; k < 3; ++k) {
            for (p = 0; p < in->npins; ++p) {
                if (!is_audio(in, p)) continue;
                if (is_input(in, p)) fill_input(in, p, (k & 1) ? 0.5f : -0.5f);
                else for (i = 0; i < size; ++i) put_bits(&in->buf[p][i], CANARY_BITS);
            }
            inst_run_block(in, NULL, 0);
            for (i = 0; i < nold; ++i) {
                int j;
                for (j = 0; j < old[i].len; ++j)
                    if (bits_at(&old[i].mem[j]) != CANARY_BITS)
                        fault("after the change to block size %d, the old block of pin %d (size %d) was written at "
                              "sample %d", size, old[i].pin, old[i].size, j - GUARD);
            }
            for (p = 0; p < in->npins; ++p) {
                if (!is_audio(in, p) || is_input(in, p)) continue;
                /* after a raise, a module may go on writing only the size it had at Open */
                for (i = 0; i < size && i < 256; ++i)
                    if (bits_at(&in->buf[p][i]) == CANARY_BITS)
                        fault("at block size %d, output pin %d was not written at sample %d of its new block", size, p, i);
            }
        }
        if (nold + 8 > MAXOLD) nold = 0;
    }
    inst_close(in);
    no_fault("no replaced block touched");
    return 0;
}
