// Calling a function with the stack deliberately off its 16-byte alignment,
// as a 32-bit Windows host may do: such a host keeps only the 4-byte
// alignment its calling convention promises.
#pragma once

#include <cstdint>

extern "C" {
// Calls the cdecl function `function` with the 32-bit words args[0..count-1]
// as its arguments, with the stack pointer at the call instruction 4, 8 or 12
// bytes (`misalignment`) past a 16-byte boundary. Answers what the function
// returns in eax. i386 only.
uint32_t pelorinMisalignedCall(const void* function, const uint32_t* args, int32_t count, int32_t misalignment);
}
