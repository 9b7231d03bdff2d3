/* Every call leaves the floating-point state as the host had it: MXCSR
 * without its exception flags and the x87 control word, compared around
 * every call, through every label of every choice and every status. */
#include "host.h"

#define BS 64

static FpState g_before;
/* Compares against the state read before the library was loaded. That baseline is not refreshed
   between calls, so a change is reported at the first comparison after it. A pin of -1 stands for
   a step that concerns no single pin. */
static void fp_same(const char* what, int pin, int v)
{
    FpState after = fp_read();
    if (after.mxcsr != g_before.mxcsr)
        fault("%s (pin %d, value %d) left MXCSR 0x%04X; the host had 0x%04X", what, pin, v, (unsigned)after.mxcsr,
              (unsigned)g_before.mxcsr);
    if (after.cw != g_before.cw)
        fault("%s (pin %d, value %d) left the x87 control word 0x%04X; the host had 0x%04X", what, pin, v,
              (unsigned)after.cw, (unsigned)g_before.cw);
}

int main(int argc, char** argv)
{
    Instance* in;
    int p, l, s;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    g_before = fp_read();
    lib_load(argv[1]);
    fp_same("loading the library", -1, 0);
    in = inst_make();
    inst_setup(in, 48000.0f, BS);
    fp_same("the walk, SetSampleRate, SetBlockSize and Open", -1, 0);
    fill_input(in, 0, 0.3f);
    for (p = 0; p < in->npins; ++p) {
        int labels = 1;
        const char* t;
        if (!is_input(in, p) || in->pin[p].datatype != SE_DATATYPE_CHOICE) {
            /* Pins that are not choice inputs, outputs and audio pins among them, get statuses 0
               to 3 with their values left as they are. */
            for (s = 0; s <= 3; ++s) {
                inst_status(in, 0, p, s);
                fp_same("an event", p, s);
                inst_run_block(in, NULL, 0);
                fp_same("a process call", p, s);
            }
            continue;
        }
        /* One more than the number of commas: "a,b,c" gives 3. A null or empty list still gives 1,
           so value 0 is tried. */
        for (t = in->pin[p].listText; t && *t; ++t) labels += *t == ',';
        for (l = 0; l < labels; ++l) {
            /* The value is stored before the event is sent, so a module that reads its variable
               while handling the event finds the new label there. */
            set_choice(in, p, (int16_t)l);
            inst_status(in, 0, p, SE_PIN_STATUS_CHANGED);
            fp_same("an event", p, l);
            inst_run_block(in, NULL, 0);
            fp_same("a process call with the choice at label", p, l);
        }
    }
    inst_close(in);
    fp_same("Close", -1, 0);
    no_fault("the floating-point state was kept");
    return 0;
}
