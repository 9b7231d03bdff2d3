/*
 * The host's platform layer: loading, page protection, threads, the
 * floating-point state, a caller that checks the calling convention, and
 * counters of what a module asks of the heap and of the lock and sleep
 * functions while an audio call runs.
 */
#ifndef CORRECT_HOST_PLATFORM_H
#define CORRECT_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

void* lib_load(const char* path, char* err, size_t errLen, int* relocated);
void* lib_symbol(void* lib, const char* name);
void lib_hook_imports(void* lib); /* Windows: counting stand-ins in the module's import table */

void* pages_alloc(size_t bytes);
void pages_free(void* p, size_t bytes);
enum { PAGES_NONE, PAGES_READ, PAGES_RW };
void pages_protect(void* p, size_t bytes, int mode);
size_t page_size(void);

unsigned long current_thread(void);

typedef struct FpState {
    unsigned mxcsr;
    unsigned short control;
    unsigned short tag;
} FpState;
void fp_read(FpState* s);

/* Calls fn with nargs 32-bit words on a stack `shift` bytes past a 16-byte
 * boundary, with known values in EBX, ESI, EDI and EBP. After the call
 * xcall_bad holds 1 (ESP), 2 (EBX), 4 (ESI), 8 (EDI), 16 (EBP), 32 (direction
 * flag set) for what the callee did not keep. */
int xcall(void* fn, int nargs, const int* args, int shift);
extern unsigned xcall_bad;
int direction_flag_set(void);

/* Counting, live while g_audio_call is non-zero. */
extern volatile int g_audio_call;
extern unsigned long g_audio_thread; /* only this thread's calls are counted */
extern volatile long g_audio_allocations;
extern volatile long g_audio_locks;
extern volatile const char* g_audio_lock_name;
extern volatile long g_live_blocks; /* heap blocks, heaps and reservations held */
int live_counting_available(void);

/* Linux: rdtsc and rdtscp read a counter of the host's, set to `value` by
 * each call (so that instances made after the same value read the same
 * numbers). Answers 0 where the counter cannot be trapped. */
int tsc_set(uint64_t value);

#endif
