/* Walks the descriptions from 0 as a host does, giving up at 4096, and asks
 * for the index far past the end. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_make(7);
    int i;
    for (i = 0; i < 4096; i++) {
        PinDescription d; memset(&d, 0, sizeof d);
        if (!h_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
    }
    printf("description walk: %d descriptions accepted%s\n", i, i == 4096 ? " (gave up at 4096)" : "");
    PinDescription d; memset(&d, 0xEE, sizeof d);
    int r = h_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, 0x7FFFFFFF, 0, &d, 0.0f);
    printf("DescribePin(2147483647) answered %d\n", r);
    h_close(in);
    if (i == 4096 || r) h_fail("the description walk never ends: indices past the last pin are accepted (R3.1, R3.3)");
    printf("no fault shown\n");
    return 0;
}
