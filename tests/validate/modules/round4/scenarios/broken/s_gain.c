/* Identity on canary-filled records: the refusals write nothing but
 * `version`, and index 0 leaves `unused16` alone. */
#include "host.h"

int main(int argc, char** argv)
{
    static const int refused[] = { 1, 2, -1 };
    /* The two patterns are bitwise complements, so a module that stores a constant equal to one of
       them still shows up against the other; a single pattern would miss that write. */
    const uint32_t pattern[2] = { 0xA5A5A5A5u, 0x5A5A5A5Au };
    int k, i;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    for (k = 0; k < 2; ++k) {
        uint32_t w[6];
        for (i = 0; i < 6; ++i) w[i] = pattern[k];
        if (!g_lib.props(0, (ModuleInfoRecord*)w)) fault("getModuleProperties(0) answered 0");
        if (w[4] != pattern[k])
            fault("getModuleProperties(0) wrote unused16: 0x%08X where the host left 0x%08X", (unsigned)w[4],
                  (unsigned)pattern[k]);
        for (i = 0; i < 3; ++i) {
            int j;
            /* Filled afresh for each refused index, so a changed word belongs to the call just
               made. */
            uint32_t v[6];
            for (j = 0; j < 6; ++j) v[j] = pattern[k];
            if (g_lib.props(refused[i], (ModuleInfoRecord*)v)) fault("getModuleProperties(%d) answered non-zero", refused[i]);
            /* Stops after word 4: word 5 is `version`, the one field a refusal may write. */
            for (j = 0; j < 5; ++j)
                if (v[j] != pattern[k]) fault("getModuleProperties(%d) wrote word %d while refusing", refused[i], j);
        }
    }
    no_fault("identity refusals and unused16 left as the host filled them");
    return 0;
}
