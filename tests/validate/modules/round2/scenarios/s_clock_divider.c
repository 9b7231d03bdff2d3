/* Asks getModuleProperties for indices it must refuse, on a record filled
 * with a pattern, and shows which words the refusal wrote. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    int idx[3] = {1, 2, -1};
    int bad = 0;
    for (int k = 0; k < 3; k++) {
        uint32_t w[6];
        for (int i = 0; i < 6; i++) w[i] = 0xC0DE0000u + i;
        int r = h_props(idx[k], (ModuleInfoRecord*)w);
        printf("getModuleProperties(%d) answered %d\n", idx[k], r);
        for (int i = 0; i < 6; i++) {
            if (i == 5) continue; /* version may be written */
            if (w[i] != 0xC0DE0000u + i) {
                printf("  word %d (offset %d) changed from 0x%08X to 0x%08X\n", i, i * 4, 0xC0DE0000u + i, w[i]);
                bad = 1;
            }
        }
    }
    if (bad) h_fail("a refused getModuleProperties wrote the host's record (R1.3)");
    printf("no fault shown\n");
    return 0;
}
