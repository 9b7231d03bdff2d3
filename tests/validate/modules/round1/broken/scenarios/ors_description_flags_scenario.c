/* Reads every accepted description three times: on zeros and on two
 * canary patterns. Each word must read the same three times (the module
 * wrote it) or keep each pattern (the module left it alone). */
#include "scen.h"

int main(int argc, char **argv)
{
    static const uint32_t fills[3] = { 0x00000000u, 0xA5A5A5A5u, 0x5A5A5A5Au };
    start_scenario("a description must not depend on what the record held", argc, argv);
    load_module(argv[1]);
    InstanceRecord *rec = g_make(0, 1, host_callback, 7);
    int bad = 0;
    for (int pin = 0; pin < MAX_PINS; pin++) {
        uint32_t w[3][8];
        int accepted = 0;
        for (int f = 0; f < 3; f++) {
            PinDescription d;
            for (int k = 0; k < 8; k++) memcpy((char *)&d + 4 * k, &fills[f], 4);
            accepted = rec->dispatch(rec, SE_DISPATCH_DESCRIBE_PIN, pin, 0, &d, 0.0f);
            memcpy(w[f], &d, sizeof d);
        }
        if (!accepted) break;
        for (int k = 0; k < 8; k++) {
            int written = w[0][k] == w[1][k] && w[1][k] == w[2][k];
            int kept = w[0][k] == fills[0] && w[1][k] == fills[1] && w[2][k] == fills[2];
            if (!written && !kept) {
                printf("pin %d, word %d (offset %d): on zeros 0x%08X, on 0xA5A5A5A5 0x%08X, on 0x5A5A5A5A 0x%08X\n",
                       pin, k, 4 * k, w[0][k], w[1][k], w[2][k]);
                bad++;
            }
        }
    }
    rec->dispatch(rec, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    if (bad) fail_exit("a description word depends on what the caller's record held");
    return 0;
}
