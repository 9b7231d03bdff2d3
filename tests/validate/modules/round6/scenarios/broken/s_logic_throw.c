/* Sends every status to every pin, outputs included; an exception that
 * leaves an entry ends the process, which is the fault. */
#include "host.h"
int main(int argc, char** argv)
{
    load(argv[1]);
    Inst* in = open_inst(44100.0f, 64, 0);
    run_block(in);
    catch_crashes("an exception (or crash) left the event entry");
    for (int p = 0; p < in->npins; ++p)
        for (int st = 0; st <= 3; ++st) {
            pin_status(in, p, st);
            run_block(in);
        }
    close_inst(in);
    no_fault("every event taken");
}
