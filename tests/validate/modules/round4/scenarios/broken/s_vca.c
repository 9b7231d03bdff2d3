/* The record's process entry changes only with a ProcessFunctionChanged
 * request in the same call: every status on every pin, with the control
 * input also brought to rest at zero. */
#include "host.h"

#define BS 64

static void check(Instance* in, const char* what)
{
    if (in->silentSwaps) fault("the process entry changed in %s with no ProcessFunctionChanged request", what);
}

int main(int argc, char** argv)
{
    static const float levels[] = { 1.0f, 0.0f, 0.5f };
    Instance* in;
    int p, s, l;
    char what[96];
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    in = inst_make();
    inst_setup(in, 44100.0f, BS);
    check(in, "the walk or Open");
    for (l = 0; l < 3; ++l) {
        for (p = 0; p < in->npins; ++p) {
            if (is_audio(in, p) && is_input(in, p)) fill_input(in, p, levels[l]);
        }
        inst_run_block(in, NULL, 0);
        for (p = 0; p < in->npins; ++p) {
            for (s = 0; s <= 3; ++s) {
                inst_status(in, 0, p, s);
                snprintf(what, sizeof what, "the event PinStatusChange (pin %d, status %d), inputs at %g", p, s,
                         levels[l]);
                check(in, what);
                inst_run_block(in, NULL, 0);
                check(in, "a process call");
            }
            /* and leave it at rest */
            inst_status(in, 0, p, SE_PIN_STATUS_IDLE);
            snprintf(what, sizeof what, "the event PinStatusChange (pin %d, status 0), inputs at %g", p, levels[l]);
            check(in, what);
            inst_run_block(in, NULL, 0);
            check(in, "a process call");
        }
    }
    inst_close(in);
    no_fault("the process entry changed only with a request");
    return 0;
}
