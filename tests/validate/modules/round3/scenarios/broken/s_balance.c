/* An accepted description writes only the fields it sets and never the
 * reserved word: each description is asked again on two canary records. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a;
    if (scenario_begin(argc, argv) && inst_make(&a, 4, 0)) {
        inst_open(&a);
        inst_run(&a, NULL, 0);
        inst_close(&a);
    }
    return host_finish();
}
