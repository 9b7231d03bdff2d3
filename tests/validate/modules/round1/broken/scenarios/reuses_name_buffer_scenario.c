/* Walks the descriptions and keeps each name as it read at its own
 * DescribePin; after the walk every name must still read the same. */
#include "scen.h"

int main(int argc, char **argv)
{
    start_scenario("pin names handed to the host must not change later", argc, argv);
    load_module(argv[1]);
    InstanceRecord *rec = g_make(0, 1, host_callback, 7);
    char seen[MAX_PINS][64];
    const char *ptrs[MAX_PINS];
    int n = 0, bad = 0;
    for (n = 0; n < MAX_PINS; n++) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!rec->dispatch(rec, SE_DISPATCH_DESCRIBE_PIN, n, 0, &d, 0.0f)) break;
        ptrs[n] = d.name;
        snprintf(seen[n], sizeof seen[n], "%s", d.name ? d.name : "");
    }
    for (int i = 0; i < n; i++) {
        if (strcmp(seen[i], ptrs[i] ? ptrs[i] : "") != 0) {
            printf("pin %d was named \"%s\" at its DescribePin and reads \"%s\" after the walk\n", i, seen[i], ptrs[i]);
            bad++;
        }
    }
    rec->dispatch(rec, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    if (bad) fail_exit("a pin name handed to the host changed after its description");
    return 0;
}
