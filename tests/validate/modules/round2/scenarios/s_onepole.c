/* Compares MXCSR (without its exception flags) and the x87 control word
 * before and after the library is loaded. */
#include "host.h"

static unsigned mxcsr(void) { unsigned v; __asm__ volatile("stmxcsr %0" : "=m"(v)); return v & ~0x3Fu; }
static unsigned x87cw(void) { unsigned short v; __asm__ volatile("fnstcw %0" : "=m"(v)); return v; }

int main(int argc, char** argv)
{
    unsigned m0 = mxcsr(), c0 = x87cw();
    h_load(argv[1]);
    unsigned m1 = mxcsr(), c1 = x87cw();
    printf("MXCSR before load 0x%04X, after 0x%04X; x87 control word before 0x%04X, after 0x%04X\n", m0, m1, c0, c1);
    if (m0 != m1 || c0 != c1) {
        if ((m1 ^ m0) & 0x8000) printf("  flush-to-zero turned %s\n", (m1 & 0x8000) ? "on" : "off");
        if ((m1 ^ m0) & 0x0040) printf("  denormals-are-zero turned %s\n", (m1 & 0x0040) ? "on" : "off");
        h_fail("loading the library changed the floating-point state (R8.4)");
    }
    printf("no fault shown\n");
    return 0;
}
