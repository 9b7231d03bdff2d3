// The misaligning trampoline, in assembly so that no compiler-made frame
// realigns the stack between here and the callee.
#include "misaligned_call.h"

#if !defined(__i386__)
#error "the misaligning trampoline is written for i386"
#endif

#if defined(_WIN32)
#define PELORIN_SYMBOL "_pelorinMisalignedCall"
#else
#define PELORIN_SYMBOL "pelorinMisalignedCall"
#endif

// Arguments: 8(%ebp) function, 12(%ebp) args, 16(%ebp) count, 20(%ebp)
// misalignment. The new stack pointer lies at least 64 bytes below the old
// one, rounded down to 16 and moved up by the misalignment; the words are
// copied above it, so that at the call they are the callee's arguments.
asm(".text\n"
    ".globl " PELORIN_SYMBOL "\n" PELORIN_SYMBOL ":\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebx\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "    leal -64(%esp), %edi\n"
    "    leal 0(,%ecx,4), %edx\n"
    "    subl %edx, %edi\n"
    "    andl $-16, %edi\n"
    "    addl 20(%ebp), %edi\n"
    "    movl %edi, %esp\n"
    "    xorl %edx, %edx\n"
    "1:  cmpl %ecx, %edx\n"
    "    jge 2f\n"
    "    movl (%esi,%edx,4), %ebx\n"
    "    movl %ebx, (%edi,%edx,4)\n"
    "    incl %edx\n"
    "    jmp 1b\n"
    "2:  movl 8(%ebp), %eax\n"
    "    call *%eax\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %ebx\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");
