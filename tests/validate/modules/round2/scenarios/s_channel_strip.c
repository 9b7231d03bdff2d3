/* Copies every pin name when it is handed over, closes the instance, lets the
 * host's heap reuse the freed memory, and reads the names again. */
#include "host.h"

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 128, 0);
    char copy[MAXPINS][64];
    for (int p = 0; p < in->npins; p++) snprintf(copy[p], sizeof copy[p], "%s", in->d[p].name);
    h_block(in);
    printf("%d pins described; Close answered %d\n", in->npins, h_close(in));
    for (int n = 0; n < 512; n++) {
        size_t sz = 32 + 8 * (size_t)n;
        char* p = (char*)malloc(sz);
        memset(p, 'X', sz - 1);
        p[sz - 1] = 0;
    }
    int bad = 0;
    for (int p = 0; p < in->npins; p++) {
        const char* now = in->d[p].name;
        if (strncmp(now, copy[p], sizeof copy[p]) != 0) {
            printf("pin %d: name was \"%s\", after Close reads \"%.20s\"\n", p, copy[p], now);
            bad = 1;
        }
    }
    if (bad) h_fail("pin names handed to the host did not outlive the instance (R1.5)");
    printf("no fault shown\n");
    return 0;
}
