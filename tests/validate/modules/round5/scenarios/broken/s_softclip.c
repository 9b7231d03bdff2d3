/* The module writes no input block. Feed it an ordinary block, then blocks
 * holding what an upstream module can produce (NaN, infinities, huge values),
 * and compare the input block word for word after every call. */
#include "host.h"

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_softclip MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(3, 44100.0f, 256);
    inst_open(a);
    int pin = inst_pin(a, "In");
    float* in = inst_buf(a, pin);
    static float before[4096];
    static const float odd[] = {NAN, INFINITY, -INFINITY, 3.0e38f, -1.0e20f, 1.0e-40f, -0.0f};
    for (int b = 0; b < 6; b++) {
        fill_sine(in, a->blockSize, a->blockStart, 220.0, 44100.0);
        if (b >= 2) /* from the third block on, a bad value every 37 samples */
            for (int k = 5; k < a->blockSize; k += 37) in[k] = odd[(k / 37 + b) % 7];
        memcpy(before, in, sizeof(float) * (size_t)a->blockSize);
        const int cuts[] = {100, 1, 155};
        for (int c = 0, off = 0; c < 3; off += cuts[c++]) {
            inst_process(a, off, cuts[c]);
            for (int k = 0; k < a->blockSize; k++)
                if (bits_of(in[k]) != bits_of(before[k]))
                    fault_shown("process (offset %d, count %d) in block %d wrote input pin %d at sample %d: %08X became %08X",
                                off, cuts[c], b, pin, k, bits_of(before[k]), bits_of(in[k]));
        }
        inst_next_block(a);
    }
    inst_close(a);
    no_fault("no input sample was written");
}
