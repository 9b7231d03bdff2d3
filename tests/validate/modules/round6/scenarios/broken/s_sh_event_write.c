/* Sends every status on every pin, with choices moved through their labels,
 * mid-block and between blocks, and checks the canaries in the event and
 * after the next block. */
#include "host.h"
#define BS 96
static void check(Inst* in, const char* when, int pin, int st) {
    int p, w = canary_broken(in, &p);
    if (w >= 0) {
        char msg[200];
        snprintf(msg, sizeof msg, "%s (status %d on pin %d): guard word %d of pin %d changed", when, st, pin, w, p);
        fault(msg);
    }
}
int main(int argc, char** argv)
{
    load(argv[1]);
    Inst* in = open_inst(44100.0f, BS, 0);
    for (int p = 0; p < in->npins; ++p)
        for (int st = 0; st <= 3; ++st)
            for (int label = 0; label < 2; ++label) {
                if (in->pin[p].direction == SE_PIN_IN && in->pin[p].datatype == SE_DATATYPE_CHOICE)
                    *(int16_t*)in->pin[p].variable = (int16_t)label;
                /* mid-block */
                process(in, 0, BS / 2);
                pin_status(in, p, st);
                check(in, "event mid-block", p, st);
                process(in, BS / 2, BS - BS / 2);
                next_block(in);
                /* between blocks */
                pin_status(in, p, st);
                check(in, "event between blocks", p, st);
                run_block(in);
                check(in, "block after event", p, st);
            }
    close_inst(in);
    no_fault("events write only inside blocks");
}
