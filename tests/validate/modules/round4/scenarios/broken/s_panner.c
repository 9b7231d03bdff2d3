/* Each accepted description on zeros and on two canary patterns: every word
 * reads the same three times (written) or keeps each pattern (left alone),
 * and the reserved word is always left alone. */
#include "host.h"

static const char* kWord[8] = { "variable", "direction", "datatype", "name", "defaultText", "listText", "flags", "reserved" };

int main(int argc, char** argv)
{
    static const uint32_t fill[3] = { 0u, 0xA5A5A5A5u, 0x5A5A5A5Au };
    Instance* in;
    int p, k, w;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    in = inst_make();
    for (p = 0; p < 4096; ++p) {
        uint32_t got[3][8];
        int ok = 0;
        for (k = 0; k < 3; ++k) {
            for (w = 0; w < 8; ++w) got[k][w] = fill[k];
            ok += inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, p, 0, got[k], 0.0f) ? 1 : 0;
        }
        if (ok == 0) break;
        if (ok != 3) fault("description %d was accepted on some fills and refused on others", p);
        for (w = 0; w < 8; ++w) {
            int same = got[0][w] == got[1][w] && got[1][w] == got[2][w];
            int kept = got[0][w] == fill[0] && got[1][w] == fill[1] && got[2][w] == fill[2];
            if (w == 7 && !kept)
                fault("description %d wrote the reserved word (0x%08X, 0x%08X, 0x%08X on fills 0, A5.., 5A..)", p,
                      (unsigned)got[0][w], (unsigned)got[1][w], (unsigned)got[2][w]);
            if (!same && !kept)
                fault("description %d: %s depends on what the record held (0x%08X, 0x%08X, 0x%08X)", p, kWord[w],
                      (unsigned)got[0][w], (unsigned)got[1][w], (unsigned)got[2][w]);
        }
    }
    inst_close(in);
    no_fault("%d descriptions write only their own fields", p);
    return 0;
}
