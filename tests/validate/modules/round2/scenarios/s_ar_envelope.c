/* Reads the x87 tag word before and after a process call (an empty register
 * stack reads 0xFFFF), then does some host arithmetic on the x87 unit. */
#include "host.h"

static unsigned x87_tags(void)
{
    unsigned short env[14];
    __asm__ volatile("fnstenv %0\n\tfldcw %0" : "=m"(env));
    return env[4];
}

int main(int argc, char** argv)
{
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 16, 0);
    int gate = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    for (int i = 0; i < 16; i++) in->block[gate][i] = 0.5f;
    unsigned before = x87_tags();
    h_process(in, 0, 1);
    unsigned after = x87_tags();
    printf("x87 tag word before process (count 1): 0x%04X, after: 0x%04X\n", before, after);
    h_process(in, 1, 15);
    unsigned after2 = x87_tags();
    volatile double a = 1.5, b = 2.0;
    volatile double c = a * b + 1.0;
    printf("after process (count 15): tag word 0x%04X; host computes 1.5 * 2 + 1 = %g\n", after2, c);
    if (after != before || after2 != before || c != 4.0)
        h_fail("the process call returned with values left on the x87 register stack (R8.4, R8.5)");
    printf("no fault shown\n");
    return 0;
}
