/* Moves every int input through values past any range, sends Changed, runs a
 * block, and reads the input variable again: the module must not write it. */
#include "host.h"
int main(int argc, char** argv)
{
    static const int32_t vals[] = { 0, 1, -1, 2, 7, 100, -100 };
    load(argv[1]);
    Inst* in = open_inst(44100.0f, 64, 0);
    for (int p = 0; p < in->npins; ++p) {
        if (in->pin[p].direction != SE_PIN_IN || in->pin[p].datatype != SE_DATATYPE_INT) continue;
        for (unsigned v = 0; v < sizeof vals / sizeof vals[0]; ++v) {
            int32_t* var = (int32_t*)in->pin[p].variable;
            *var = vals[v];
            pin_status(in, p, SE_PIN_STATUS_CHANGED);
            run_block(in);
            if (*var != vals[v]) {
                char msg[160];
                snprintf(msg, sizeof msg, "int input pin %d set to %d reads %d after a block", p, vals[v], *var);
                fault(msg);
            }
        }
    }
    close_inst(in);
    no_fault("inputs unwritten");
}
