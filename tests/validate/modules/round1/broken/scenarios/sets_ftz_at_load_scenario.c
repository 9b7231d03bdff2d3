/* Compares MXCSR and the x87 control word before the library is loaded
 * and after, and a denormal computed by the host before and after. */
#include "scen.h"

static float g_tiny = 1.0e-38f;

int main(int argc, char **argv)
{
    start_scenario("loading the library must leave the floating-point state as the host had it", argc, argv);
    /* The mask clears the six low bits, which are sticky exception flags. The multiplication below
       raises some of them itself, so unmasked values could differ even if no control bit had
       moved. */
    unsigned before = get_mxcsr() & ~0x3Fu;
    unsigned short cwBefore = get_x87_cw();
    /* Volatile forces a run-time read, so the product can't be worked out at compile time. */
    volatile float d1 = g_tiny;
    float half1 = d1 * 0.01f;
    load_module(argv[1]);
    unsigned after = get_mxcsr() & ~0x3Fu;
    unsigned short cwAfter = get_x87_cw();
    volatile float d2 = g_tiny;
    float half2 = 0.0f;
    /* Written as SSE instructions so that MXCSR governs the result: about 1e-40 with denormals
       kept, 0 with them flushed. */
    __asm__ __volatile__("movss %1, %%xmm0\n\tmulss %2, %%xmm0\n\tmovss %%xmm0, %0" : "=m"(half2) : "m"(d2), "m"((float){0.01f}) : "xmm0");
    (void)half1;
    printf("MXCSR (exception flags masked out) before load 0x%04X, after 0x%04X\n", before, after);
    printf("x87 control word before load 0x%04X, after 0x%04X\n", cwBefore, cwAfter);
    printf("host's SSE 1e-38 * 0.01 after load: %g\n", (double)half2);
    if (before != after || cwBefore != cwAfter) {
        if ((after ^ before) & 0x8000u) printf("flush-to-zero turned on\n");
        if ((after ^ before) & 0x0040u) printf("denormals-are-zero turned on\n");
        fail_exit("loading the library changed the host thread's floating-point state");
    }
    return 0;
}
