/* The module writes no input variable: every control input is moved past any
 * range the module may have in mind, its status sent, a block run, and the
 * variable read back after every call. */
#include "host.h"

#define BS 128

static void same_or_fault(Instance* in, int p, const void* before, const char* when)
{
    /* The width compared follows the datatype: 2 bytes for a choice, 1 for a byte, 4 for the rest.
       Bytes beyond the variable's own width may belong to something else, so a change there is not
       reported. */
    size_t n = in->pin[p].datatype == SE_DATATYPE_CHOICE ? 2 : in->pin[p].datatype == SE_DATATYPE_BYTE ? 1 : 4;
    if (memcmp(before, in->pin[p].variable, n)) {
        if (in->pin[p].datatype == SE_DATATYPE_FLOAT)
            fault("input pin %d (%s) held %g before %s and %g after", p, in->pin[p].name, *(const float*)before, when,
                  *(float*)in->pin[p].variable);
        fault("input pin %d (%s) changed in %s", p, in->pin[p].name, when);
    }
}

int main(int argc, char** argv)
{
    static const float floats[] = { 0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f };
    static const int32_t ints[] = { 0, 1, -1, 2, 7, 100, -100 };
    Instance* in;
    int p, v, s;
    char when[96];
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    in = inst_make();
    inst_setup(in, 44100.0f, BS);
    for (p = 0; p < in->npins; ++p) {
        int nvalues;
        if (!is_input(in, p) || is_audio(in, p)) continue;
        /* The counts are the lengths of the two tables, 8 floats and 7 ints. Pins of other
           datatypes reach the "continue" below in each round, so nothing is sent or compared for
           them. */
        nvalues = in->pin[p].datatype == SE_DATATYPE_FLOAT ? 8 : 7;
        for (v = 0; v < nvalues; ++v) {
            for (s = 0; s <= 2; ++s) {
                unsigned char before[4];
                if (in->pin[p].datatype == SE_DATATYPE_FLOAT) set_float(in, p, floats[v]);
                else if (in->pin[p].datatype == SE_DATATYPE_INT) set_int(in, p, ints[v]);
                else continue;
                /* Copied after the host's own store and before the event, so a difference found
                   later came from the module. The same copy serves both comparisons: a write in
                   the process call is measured against the value the host stored. */
                memcpy(before, in->pin[p].variable, 4);
                inst_status(in, 0, p, s);
                snprintf(when, sizeof when, "event PinStatusChange (pin %d, status %d)", p, s);
                same_or_fault(in, p, before, when);
                inst_run_block(in, NULL, 0);
                same_or_fault(in, p, before, "the next process call");
            }
        }
    }
    inst_close(in);
    no_fault("no input variable written");
    return 0;
}
