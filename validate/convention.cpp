/*
 * Tests whether a module keeps the i386 C calling convention. An assembly caller fills the
 * callee-saved registers with known words, calls the module and records the registers, stack
 * pointer and flags it comes back with; ConventionGate compares them and keeps the first fault.
 * checkCallConvention calls the properties entry through the gate itself, then hands the gate to a
 * Host as its gate and observer, drives and closes it, and judges at the end. The record is one
 * global, so calls through the gate must not nest or run on two threads, and it is read right
 * after each call.
 */
#include "validate/convention.h"

#include <cstdio>
#include <cstring>

#include "host/float_bits.h"
#include "validate/drive.h"

#if !defined(__i386__)
#error "the convention check's caller is written for i386"
#endif

// What the last checked call left, written by the caller below.
struct ConventionState {
    // The assembly reaches these fields by byte offset: frame 0, function 4, espExpected 8, esp
    // 12, ebx 16, esi 20, edi 24, ebp 28, eflags 32. Their order and sizes cannot change without
    // changing it too.
    uint32_t frame; // the caller's own frame, to return through
    uint32_t function;
    uint32_t espExpected; // at the call instruction, as it must be on return
    uint32_t esp;         // on return
    uint32_t ebx, esi, edi, ebp;
    uint32_t eflags;
};

extern "C" {
// Has C linkage and lies outside the namespaces because the assembly refers to it by its plain
// symbol name.
ConventionState modhostConventionState;
// Calls `function` with args[0..count-1] on a stack `misalignment` bytes past
// a 16-byte boundary at the call, EBX, ESI, EDI and EBP holding the kValue
// words; notes the registers and flags it returned with in
// modhostConventionState and answers eax. Returns through its own frame
// whatever the callee did to the registers.
uint32_t modhostConventionCall(const void* function, const uint32_t* args, int32_t count, int32_t misalignment);
}

namespace {

// The assembly loads these four words as literals of its own, since it cannot see the constants. A
// change here must be made there as well, or every call would be reported as a fault.
constexpr uint32_t kEbx = 0xB0B0B0B1u;
constexpr uint32_t kEsi = 0x51515151u;
constexpr uint32_t kEdi = 0xD1D1D1D1u;
constexpr uint32_t kEbp = 0xEBEBEBEBu;
// Bit 10 of EFLAGS. The convention wants it clear at calls and returns, because string
// instructions such as rep movs run backwards while it is set.
constexpr uint32_t kDirectionFlag = 1u << 10;

} // namespace

#if defined(_WIN32)
// On 32-bit Windows a C symbol carries a leading underscore in the object file; on Linux it does
// not.
#define MODHOST_SYMBOL(name) "_" #name
#else
#define MODHOST_SYMBOL(name) #name
#endif
#define MODHOST_STR(x) #x
// The extra level lets an argument that is itself a macro expand before # turns it into text.
#define MODHOST_XSTR(x) MODHOST_STR(x)

// The state is found PC-relative, so that the code needs no relocation in a
// position-independent program.
asm(".text\n"
    ".globl " MODHOST_SYMBOL(modhostConventionCall) "\n" MODHOST_SYMBOL(
        modhostConventionCall) ":\n"
                               "    pushl %ebp\n"
                               "    movl %esp, %ebp\n"
                               "    pushl %esi\n"
                               "    pushl %edi\n"
                               "    pushl %ebx\n"
                               "    call 1f\n"
                               "1:  popl %ecx\n"
                               "    leal " MODHOST_SYMBOL(
                                   modhostConventionState) "-1b(%ecx), %ecx\n"
                                                           "    movl %ebp, 0(%ecx)\n"
                                                           "    movl 8(%ebp), %eax\n"
                                                           "    movl %eax, 4(%ecx)\n"
                                                           "    movl 12(%ebp), %esi\n"
                                                           "    movl 16(%ebp), %edx\n"
                                                           "    leal -64(%esp), %edi\n"
                                                           "    leal 0(,%edx,4), %ebx\n"
                                                           "    subl %ebx, %edi\n"
                                                           "    andl $-16, %edi\n"
                                                           "    addl 20(%ebp), %edi\n"
                                                           "    movl %edi, %esp\n"
                                                           "    xorl %ebx, %ebx\n"
                                                           "2:  cmpl %edx, %ebx\n"
                                                           "    jge 3f\n"
                                                           "    movl (%esi,%ebx,4), %eax\n"
                                                           "    movl %eax, (%edi,%ebx,4)\n"
                                                           "    incl %ebx\n"
                                                           "    jmp 2b\n"
                                                           "3:  movl %esp, 8(%ecx)\n"
                                                           "    movl 4(%ecx), %eax\n"
                                                           "    movl $" MODHOST_XSTR(
                                                               0xB0B0B0B1) ", %ebx\n"
                                                                           "    movl $" MODHOST_XSTR(
                                                                               0x51515151) ", %esi\n"
                                                                                           "    movl $" MODHOST_XSTR(
                                                                                               0xD1D1D1D1) ", %edi\n"
                                                                                                           "    movl "
                                                                                                           "$" MODHOST_XSTR(
                                                                                                               0xEBEBEBEB) ", %ebp\n"
                                                                                                                           "    call *%eax\n"
                                                                                                                           "    movl %esp, %edx\n"
                                                                                                                           "    call 4f\n"
                                                                                                                           "4:  popl %ecx\n"
                                                                                                                           "    leal " MODHOST_SYMBOL(
                                                                                                                               modhostConventionState) "-4b(%ecx), %ecx\n"
                                                                                                                                                       "    movl %edx, 12(%ecx)\n"
                                                                                                                                                       "    movl %ebx, 16(%ecx)\n"
                                                                                                                                                       "    movl %esi, 20(%ecx)\n"
                                                                                                                                                       "    movl %edi, 24(%ecx)\n"
                                                                                                                                                       "    movl %ebp, 28(%ecx)\n"
                                                                                                                                                       "    pushfl\n"
                                                                                                                                                       "    popl 32(%ecx)\n"
                                                                                                                                                       "    cld\n"
                                                                                                                                                       "    movl 0(%ecx), %ebp\n"
                                                                                                                                                       "    leal -12(%ebp), %esp\n"
                                                                                                                                                       "    popl %ebx\n"
                                                                                                                                                       "    popl %edi\n"
                                                                                                                                                       "    popl %esi\n"
                                                                                                                                                       "    popl %ebp\n"
                                                                                                                                                       "    ret\n");

namespace modhost {

namespace {

// Read only by misalignsStack, and there only outside Windows.
bool strictConvention = false;

using host::hex;

} // namespace

void setStrictConvention(bool strict) { strictConvention = strict; }

bool misalignsStack() {
#if defined(_WIN32)
    // The 32-bit Windows convention promises just 4-byte stack alignment, so a module there has to
    // work on any such stack.
    return true;
#else
    // Compilers on i386 Linux assume 16-byte alignment at a call and may use aligned SSE accesses
    // on the stack, so a misaligned call is made only when strictness is asked for.
    return strictConvention;
#endif
}

void ConventionGate::fail(const std::string& what) noexcept {
    // The first fault stays, as later ones may only follow from it.
    if (!fault_.empty()) return;
    try {
        // On a misaligned stack the noted call already ends in "past a 16-byte boundary", so a
        // comma joins the two parts; otherwise it reads like "getModuleProperties(0) returned with
        // EBX ...".
        fault_ = std::string(ctx_.lastCall()) + (misalignment_ == 0 ? " " : ", ") + what;
    } catch (...) {
        // The function is noexcept, so an exception leaving it would end the process. This text
        // has 15 characters, which libstdc++ and the Microsoft library store inside the string
        // without allocating.
        fault_ = "(out of memory)";
    }
}

uint32_t ConventionGate::call(const void* function, const uint32_t* args, int32_t count) noexcept {
    // Successive misaligned calls get 4, 8, 12 and then 4 again: each offset keeps words aligned
    // to 4 bytes but is never a multiple of 16. The counter does not move while misalign_ is
    // false.
    misalignment_ = misalign_ ? 4 + 4 * (calls_++ % 3) : 0;
    if (misalignment_ != 0) {
        // A crash in the call names the stack it was made on.
        char text[sizeof(CallChannel::call) + 64]; // cut to the channel's field by note()
        // lastCall points into the channel field that note writes, so the longer text is built in
        // a buffer of its own first.
        std::snprintf(text, sizeof text, "%s on a stack %d bytes past a 16-byte boundary", ctx_.lastCall(),
                      static_cast<int>(misalignment_));
        ctx_.note(text);
    }
    // The caller goes 64 bytes below its stack pointer, makes room for the arguments, rounds down
    // to 16 and adds the misalignment. From 0xFFC0 with two arguments and 4 that is 0xFF80,
    // 0xFF78, 0xFF70, then 0xFF74. The misalignment is at most 12, so the saved registers above
    // stay untouched. After the call it finds the state anew, stores the flags before clearing the
    // direction flag, and restores everything from the stored frame, so a wrong ESP or EBP does no
    // harm to the return.
    const uint32_t result = modhostConventionCall(function, args, count, misalignment_);
    const ConventionState& s = modhostConventionState;
    // The caller removes the arguments in this convention, so ESP must come back unchanged. A
    // callee that pops two arguments itself, as with ret 8, gives "returned with ESP 8 bytes off".
    if (s.esp != s.espExpected)
        fail("returned with ESP " + std::to_string(static_cast<int32_t>(s.esp - s.espExpected)) + " bytes off");
    else if (s.ebx != kEbx) fail("returned with EBX " + hex(s.ebx) + ", not the " + hex(kEbx) + " it was called with");
    else if (s.esi != kEsi) fail("returned with ESI " + hex(s.esi) + ", not the " + hex(kEsi) + " it was called with");
    else if (s.edi != kEdi) fail("returned with EDI " + hex(s.edi) + ", not the " + hex(kEdi) + " it was called with");
    else if (s.ebp != kEbp) fail("returned with EBP " + hex(s.ebp) + ", not the " + hex(kEbp) + " it was called with");
    else if ((s.eflags & kDirectionFlag) != 0) fail("returned with the direction flag set");
    // The answer is passed on even after a fault, so the run continues and the fault is judged at
    // its end.
    return result;
}

// Catches a flag that is set while the module calls into the host and cleared again before it
// returns, which the test after the call cannot see. It shares fault_ with call, so whichever
// fault comes first is the one reported.
void ConventionGate::onRequest(const host::Request& request) noexcept {
    if (request.directionFlag) fail("made " + host::requestName(request.opcode) + " with the direction flag set");
}

void checkCallConvention(CheckContext& ctx) {
    const host::ModuleLibrary& lib = ctx.library();
    ConventionGate gate(ctx);
    // The answers are not looked at: the registers must be kept whatever the function returns for
    // an index.
    for (int index : {0, 1}) {
        ModuleInfoRecord info{};
        const std::string call = "getModuleProperties(" + std::to_string(index) + ")";
        ctx.note(call.c_str());
        // Each argument takes one 32-bit stack word, and on i386 a pointer fits into one.
        const uint32_t args[] = {static_cast<uint32_t>(index),
                                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&info))};
        gate.call(reinterpret_cast<const void*>(lib.getPropertiesEntry()), args, 2);
    }
    host::HostOptions o = ctx.options();
    // The gate is declared before the host and outlives it, since the options hold only its
    // address.
    o.gate = &gate;
    {
        host::Host h(lib, o);
        h.setObserver(&gate);
        driveEveryPin(h, ctx);
        // Closed before the verdict, so that a fault in the calls made on closing still counts.
        h.close();
    }
    // An empty fault means that no call or request broke a rule; otherwise the text becomes the
    // check's message.
    expect(gate.fault().empty(), gate.fault());
}

} // namespace modhost
