/* Reads the x87 status and tag words around every process call: a call
 * must leave the register stack as it found it (empty). Eight calls are made. */
#include "scen.h"

/* Matches the 28-byte environment that fnstenv stores in 32-bit protected mode: each of the three
   words sits in the low half of a 4-byte slot. */
typedef struct { uint16_t cw, r0, sw, r1, tw, r2; uint32_t rest[4]; } X87Env;

static X87Env read_env(void)
{
    X87Env e;
    /* fnstenv masks all floating-point exceptions after storing, so fldcw reloads the saved
       control word from the start of e. */
    __asm__ __volatile__("fnstenv %0\n\tfldcw %0" : "=m"(e));
    return e;
}

static int used_registers(X87Env e)
{
    int used = 0;
    /* Two tag bits per register, 3 meaning empty: 0xFFFF counts 0 in use, 0x3FFF counts 1. */
    for (int r = 0; r < 8; r++) if (((e.tw >> (2 * r)) & 3) != 3) used++;
    return used;
}

int main(int argc, char **argv)
{
    start_scenario("a process call must leave the x87 register stack empty", argc, argv);
    load_module(argv[1]);
    Inst *in = make_instance(128, 44100.0f);
    open_instance(in);
    int src = desc_named(in, "In");
    for (int i = 0; i < in->blockSize; i++) in->block[src][i] = 0.3f * (float)sin(i * 0.05);
    int leaked = 0, start = used_registers(read_env()), end = start;
    for (int k = 0; k < 8; k++) {
        /* Both readings sit tight around run, so only the process call comes between them. */
        X87Env before = read_env();
        run(in, 0, in->blockSize);
        X87Env after = read_env();
        next_block(in);
        int b = used_registers(before), a = used_registers(after);
        /* Compared with this call's own start, so values left by an earlier call are not counted
           again. */
        if (a != b) {
            if (!leaked)
                printf("process call %d: x87 stack TOP %d -> %d, registers in use %d -> %d\n", k,
                       (before.sw >> 11) & 7, (after.sw >> 11) & 7, b, a);
            leaked++;
        }
        end = a;
    }
    close_instance(in);
    if (leaked) {
        printf("%d of 8 process calls changed the x87 stack; registers in use: %d before the first, %d after the last\n",
               leaked, start, end);
        fail_exit("process calls leave values on the x87 register stack");
    }
    return 0;
}
