/* Describes every pin on records filled with two canary patterns: a word the
 * module writes must read alike both times, the reserved word must keep each. */
#include "host.h"
int main(int argc, char** argv)
{
    load(argv[1]);
    Inst* in = make_inst(1);
    static const uint32_t pat[2] = { 0xA5A5A5A5u, 0x5A5A5A5Au };
    for (int i = 0; i < in->npins; ++i) {
        uint32_t w[2][8];
        for (int p = 0; p < 2; ++p) {
            for (int k = 0; k < 8; ++k) w[p][k] = pat[p];
            if (!dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, w[p], 0.0f)) fault("a description accepted once was refused");
        }
        if (w[0][7] != pat[0] || w[1][7] != pat[1]) {
            char msg[160];
            snprintf(msg, sizeof msg, "description of pin %d wrote its reserved word (0x%08X over 0x%08X)", i, w[0][7], pat[0]);
            fault(msg);
        }
        for (int k = 0; k < 7; ++k)
            if (w[0][k] != w[1][k] && !(w[0][k] == pat[0] && w[1][k] == pat[1])) {
                char msg[160];
                snprintf(msg, sizeof msg, "description of pin %d word %d depends on what the record held", i, k);
                fault(msg);
            }
    }
    close_inst(in);
    no_fault("descriptions write only their fields");
}
