/* Keeps the name pointers from the description walk, as a host that shows
 * pin names does, closes the instance, uses the heap, and reads the names
 * again. Texts handed to the host are static: they must read the same. */
#include "scen.h"

int main(int argc, char **argv)
{
    start_scenario("pin names must outlive the instance", argc, argv);
    load_module(argv[1]);
    Inst *in = make_instance(128, 44100.0f);
    open_instance(in);
    run(in, 0, 128);
    const char *ptr[MAX_PINS];
    char copy[MAX_PINS][80];
    int n = in->ndesc, bad = 0;
    for (int d = 0; d < n; d++) {
        ptr[d] = in->desc[d].name;
        snprintf(copy[d], sizeof copy[d], "%s", ptr[d] ? ptr[d] : "");
    }
    close_instance(in);
    void *work[64];
    for (int k = 0; k < 64; k++) { work[k] = malloc(32 + 8 * (k % 8)); memset(work[k], 'x', 32 + 8 * (k % 8)); }
    for (int d = 0; d < n; d++) {
        if (memcmp(copy[d], ptr[d], strlen(copy[d]) + 1) != 0) {
            char now[24];
            int k;
            for (k = 0; k < 20 && ptr[d][k]; k++) now[k] = (ptr[d][k] >= 32 && ptr[d][k] < 127) ? ptr[d][k] : '?';
            now[k] = 0;
            printf("pin %d was named \"%s\"; after Close its name reads \"%s...\"\n", d, copy[d], now);
            bad++;
        }
    }
    for (int k = 0; k < 64; k++) free(work[k]);
    if (bad) fail_exit("pin names handed to the host were freed with the instance");
    return 0;
}
