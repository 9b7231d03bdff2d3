/* A choice's variable is two bytes; the host writes those alone. Two
 * instances whose bytes just past the choice differ, as they do when each
 * object lands on a heap block with other leftovers in it, get the same
 * defaults and the same input, and must write the same outputs. */
#include "host.h"

static Inst* make(int hd, unsigned char leftover)
{
    Inst* in = inst_new(hd, 44100.0f, 256);
    for (int i = 0; i < in->npins; i++)
        if (in->desc[i].datatype == SE_DATATYPE_CHOICE) {
            unsigned char* v = (unsigned char*)in->desc[i].variable;
            v[2] = leftover; /* bytes no host writes: what the heap left there */
            v[3] = leftover;
        }
    inst_defaults(in); /* the host stores the defaults again: low two bytes */
    inst_open(in);
    return in;
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_waveshaper MODULE");
    host_load(argv[1]);
    Inst* a = make(1, 0x00);
    Inst* b = make(2, 0x5A);
    int pa = inst_pin(a, "In"), oa = inst_pin(a, "Out");
    for (int blk = 0; blk < 3; blk++) {
        fill_sine(inst_buf(a, pa), 256, a->blockStart, 300.0, 44100.0);
        fill_sine(inst_buf(b, pa), 256, b->blockStart, 300.0, 44100.0);
        for (int k = 0; k < 256; k++) { inst_buf(a, pa)[k] *= 2.0f; inst_buf(b, pa)[k] *= 2.0f; }
        inst_block(a, NULL, 0);
        inst_block(b, NULL, 0);
        for (int k = 0; k < 256; k++)
            if (bits_of(inst_buf(a, oa)[k]) != bits_of(inst_buf(b, oa)[k]))
                fault_shown("two instances with the same choice (%d) and input write %g and %g at sample %d of block %d: "
                            "the module reads bytes of its choice variable the host never writes",
                            *(int16_t*)a->desc[inst_pin(a, "Shape")].variable, inst_buf(a, oa)[k], inst_buf(b, oa)[k], k, blk);
        inst_next_block(a);
        inst_next_block(b);
    }
    inst_close(a);
    inst_close(b);
    no_fault("both instances wrote the same outputs");
}
