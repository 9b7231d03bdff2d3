#if !defined(_WIN32)
#define _GNU_SOURCE 1
#endif
#include "host_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

volatile int g_audio_call;
unsigned long g_audio_thread;
volatile long g_audio_allocations;
volatile long g_audio_locks;
volatile const char* g_audio_lock_name;
volatile long g_live_blocks;

/* ------------------------------------------------------------------ caller */

#if defined(_WIN32)
#define ASM_SYM(x) "_" #x
#else
#define ASM_SYM(x) #x
#endif

__attribute__((used)) unsigned xcall_saved_esp, xcall_saved_ebp, xcall_expect_esp, xcall_result;
unsigned xcall_bad;

__asm__(".text\n"
        ".globl " ASM_SYM(xcall) "\n" ASM_SYM(xcall) ":\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl %esp, " ASM_SYM(xcall_saved_esp) "\n"
        "  movl %ebp, " ASM_SYM(xcall_saved_ebp) "\n"
        "  movl 8(%ebp), %eax\n"
        "  movl 12(%ebp), %ecx\n"
        "  movl 16(%ebp), %edx\n"
        "  movl %esp, %edi\n"
        "  subl $64, %edi\n"
        "  leal (,%ecx,4), %ebx\n"
        "  subl %ebx, %edi\n"
        "  andl $-16, %edi\n"
        "  addl 20(%ebp), %edi\n"
        "  movl %edi, %esp\n"
        "  xorl %ebx, %ebx\n"
        "1:\n"
        "  cmpl %ecx, %ebx\n"
        "  jge 2f\n"
        "  movl (%edx,%ebx,4), %esi\n"
        "  movl %esi, (%esp,%ebx,4)\n"
        "  incl %ebx\n"
        "  jmp 1b\n"
        "2:\n"
        "  movl %esp, " ASM_SYM(xcall_expect_esp) "\n"
        "  movl $0x1badb002, %ebx\n"
        "  movl $0x2badb003, %esi\n"
        "  movl $0x3badb004, %edi\n"
        "  movl $0x4badb005, %ebp\n"
        "  call *%eax\n"
        "  movl %eax, " ASM_SYM(xcall_result) "\n"
        "  xorl %ecx, %ecx\n"
        "  cmpl " ASM_SYM(xcall_expect_esp) ", %esp\n"
        "  je 3f\n"
        "  orl $1, %ecx\n"
        "3:\n"
        "  cmpl $0x1badb002, %ebx\n"
        "  je 4f\n"
        "  orl $2, %ecx\n"
        "4:\n"
        "  cmpl $0x2badb003, %esi\n"
        "  je 5f\n"
        "  orl $4, %ecx\n"
        "5:\n"
        "  cmpl $0x3badb004, %edi\n"
        "  je 6f\n"
        "  orl $8, %ecx\n"
        "6:\n"
        "  cmpl $0x4badb005, %ebp\n"
        "  je 7f\n"
        "  orl $16, %ecx\n"
        "7:\n"
        "  movl " ASM_SYM(xcall_saved_esp) ", %esp\n"
        "  pushfl\n"
        "  popl %edx\n"
        "  testl $0x400, %edx\n"
        "  je 8f\n"
        "  orl $32, %ecx\n"
        "  cld\n"
        "8:\n"
        "  movl %ecx, " ASM_SYM(xcall_bad) "\n"
        "  movl " ASM_SYM(xcall_saved_ebp) ", %ebp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  popl %ebp\n"
        "  movl " ASM_SYM(xcall_result) ", %eax\n"
        "  ret\n");

int direction_flag_set(void)
{
    unsigned f;
    __asm__ volatile("pushfl\n\tpopl %0" : "=r"(f));
    return (f & 0x400u) != 0;
}

void fp_read(FpState* s)
{
    struct {
        unsigned short cw, r0, sw, r1, tw, r2;
        unsigned ip, cs, dp, ds;
    } env;
    unsigned mx;
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env));
    __asm__ volatile("stmxcsr %0" : "=m"(mx));
    s->mxcsr = mx & ~0x3Fu;
    s->control = env.cw;
    s->tag = env.tw;
}

#if !defined(_WIN32)
/* ================================================================= Linux */
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

static volatile uint64_t g_tsc;

static void on_segv(int sig, siginfo_t* si, void* context)
{
    ucontext_t* uc = (ucontext_t*)context;
    const unsigned char* ip = (const unsigned char*)uc->uc_mcontext.gregs[REG_EIP];
    (void)si;
    if (ip[0] == 0x0F && (ip[1] == 0x31 || (ip[1] == 0x01 && ip[2] == 0xF9))) {
        g_tsc += 41;
        uc->uc_mcontext.gregs[REG_EAX] = (greg_t)(uint32_t)g_tsc;
        uc->uc_mcontext.gregs[REG_EDX] = (greg_t)(uint32_t)(g_tsc >> 32);
        if (ip[1] == 0x01)
            uc->uc_mcontext.gregs[REG_ECX] = 0;
        uc->uc_mcontext.gregs[REG_EIP] += ip[1] == 0x31 ? 2 : 3;
        return;
    }
    signal(sig, SIG_DFL); /* a real fault: let it happen again, unhandled */
}

int tsc_set(uint64_t value)
{
    static int state; /* 0 untried, 1 trapping, -1 not available */
    if (state == 0) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_segv;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &sa, NULL);
        state = prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) == 0 ? 1 : -1;
    }
    g_tsc = value;
    return state == 1;
}

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

static void note_alloc(void* p)
{
    if (p)
        __atomic_add_fetch(&g_live_blocks, 1, __ATOMIC_RELAXED);
    if (g_audio_call && current_thread() == g_audio_thread)
        __atomic_add_fetch(&g_audio_allocations, 1, __ATOMIC_RELAXED);
}

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    note_alloc(p);
    return p;
}
void* calloc(size_t a, size_t b)
{
    void* p = __libc_calloc(a, b);
    note_alloc(p);
    return p;
}
void* realloc(void* old, size_t n)
{
    void* p = __libc_realloc(old, n);
    if (!old)
        note_alloc(p);
    else if (n == 0)
        __atomic_sub_fetch(&g_live_blocks, 1, __ATOMIC_RELAXED);
    else if (g_audio_call && current_thread() == g_audio_thread)
        __atomic_add_fetch(&g_audio_allocations, 1, __ATOMIC_RELAXED);
    return p;
}
void* memalign(size_t a, size_t n)
{
    void* p = __libc_memalign(a, n);
    note_alloc(p);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n)
{
    void* p = memalign(a, n);
    if (!p)
        return 12;
    *out = p;
    return 0;
}
void free(void* p)
{
    if (p)
        __atomic_sub_fetch(&g_live_blocks, 1, __ATOMIC_RELAXED);
    __libc_free(p);
}
int live_counting_available(void) { return 1; }

static void note_lock(const char* name)
{
    if (g_audio_call && current_thread() == g_audio_thread) {
        g_audio_locks++;
        if (!g_audio_lock_name)
            g_audio_lock_name = name;
    }
}

#define FORWARD(ret, name, params, args)                           \
    ret name params                                                \
    {                                                              \
        static ret(*real) params;                                  \
        note_lock(#name);                                          \
        if (!real)                                                 \
            *(void**)&real = dlsym(RTLD_NEXT, #name);              \
        return real args;                                          \
    }
FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * m), (m))
FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * m), (m))
FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * m), (m))
FORWARD(int, sem_wait, (sem_t * s), (s))
FORWARD(int, usleep, (useconds_t u), (u))
FORWARD(unsigned, sleep, (unsigned s), (s))
FORWARD(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
FORWARD(FILE*, fopen, (const char* p, const char* m), (p, m))

void* lib_load(const char* path, char* err, size_t errLen, int* relocated)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    *relocated = 1; /* a shared object is always placed by the loader */
    if (!h)
        snprintf(err, errLen, "%s", dlerror());
    return h;
}
void* lib_symbol(void* lib, const char* name) { return dlsym(lib, name); }
void lib_hook_imports(void* lib) { (void)lib; }

size_t page_size(void) { return (size_t)sysconf(_SC_PAGESIZE); }
void* pages_alloc(size_t bytes)
{
    void* p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}
void pages_free(void* p, size_t bytes) { munmap(p, bytes); }
void pages_protect(void* p, size_t bytes, int mode)
{
    int prot = mode == PAGES_NONE ? PROT_NONE : (mode == PAGES_READ ? PROT_READ : PROT_READ | PROT_WRITE);
    if (mprotect(p, bytes, prot) != 0) {
        perror("mprotect");
        exit(3);
    }
}
unsigned long current_thread(void) { return (unsigned long)pthread_self(); }

#else
/* =============================================================== Windows */
#include <windows.h>

static int hooked;
int live_counting_available(void) { return hooked; }

static void note_alloc(void* p)
{
    if (p)
        InterlockedIncrement(&g_live_blocks);
    if (g_audio_call && current_thread() == g_audio_thread)
        InterlockedIncrement(&g_audio_allocations);
}
static void note_lock(const char* name)
{
    if (g_audio_call && current_thread() == g_audio_thread) {
        InterlockedIncrement(&g_audio_locks);
        if (!g_audio_lock_name)
            g_audio_lock_name = name;
    }
}

/* heaps made by the module, with the blocks each holds */
#define MAX_HEAPS 256
static struct {
    HANDLE heap;
    long blocks;
} heaps[MAX_HEAPS];
static long* heap_count(HANDLE h)
{
    for (int i = 0; i < MAX_HEAPS; ++i)
        if (heaps[i].heap == h)
            return &heaps[i].blocks;
    return NULL;
}

static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static void (*real_free)(void*);
static HANDLE(WINAPI* real_HeapCreate)(DWORD, SIZE_T, SIZE_T);
static BOOL(WINAPI* real_HeapDestroy)(HANDLE);
static LPVOID(WINAPI* real_HeapAlloc)(HANDLE, DWORD, SIZE_T);
static LPVOID(WINAPI* real_HeapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T);
static BOOL(WINAPI* real_HeapFree)(HANDLE, DWORD, LPVOID);
static LPVOID(WINAPI* real_VirtualAlloc)(LPVOID, SIZE_T, DWORD, DWORD);
static BOOL(WINAPI* real_VirtualFree)(LPVOID, SIZE_T, DWORD);

static void* c_malloc(size_t n)
{
    void* p = real_malloc(n);
    note_alloc(p);
    return p;
}
static void* c_calloc(size_t a, size_t b)
{
    void* p = real_calloc(a, b);
    note_alloc(p);
    return p;
}
static void* c_realloc(void* o, size_t n)
{
    void* p = real_realloc(o, n);
    if (!o)
        note_alloc(p);
    else if (n == 0)
        InterlockedDecrement(&g_live_blocks);
    else if (g_audio_call && current_thread() == g_audio_thread)
        InterlockedIncrement(&g_audio_allocations);
    return p;
}
static void c_free(void* p)
{
    if (p)
        InterlockedDecrement(&g_live_blocks);
    real_free(p);
}
static HANDLE WINAPI w_HeapCreate(DWORD f, SIZE_T a, SIZE_T b)
{
    HANDLE h = real_HeapCreate(f, a, b);
    note_alloc(h);
    for (int i = 0; h && i < MAX_HEAPS; ++i)
        if (!heaps[i].heap) {
            heaps[i].heap = h;
            heaps[i].blocks = 0;
            break;
        }
    return h;
}
static BOOL WINAPI w_HeapDestroy(HANDLE h)
{
    for (int i = 0; i < MAX_HEAPS; ++i)
        if (heaps[i].heap == h) {
            g_live_blocks -= heaps[i].blocks + 1;
            heaps[i].heap = NULL;
            break;
        }
    return real_HeapDestroy(h);
}
static LPVOID WINAPI w_HeapAlloc(HANDLE h, DWORD f, SIZE_T n)
{
    LPVOID p = real_HeapAlloc(h, f, n);
    long* c = heap_count(h);
    note_alloc(p);
    if (p && c)
        ++*c;
    return p;
}
static LPVOID WINAPI w_HeapReAlloc(HANDLE h, DWORD f, LPVOID o, SIZE_T n)
{
    if (g_audio_call && current_thread() == g_audio_thread)
        InterlockedIncrement(&g_audio_allocations);
    return real_HeapReAlloc(h, f, o, n);
}
static BOOL WINAPI w_HeapFree(HANDLE h, DWORD f, LPVOID p)
{
    long* c = heap_count(h);
    if (p) {
        InterlockedDecrement(&g_live_blocks);
        if (c)
            --*c;
    }
    return real_HeapFree(h, f, p);
}
static LPVOID WINAPI w_VirtualAlloc(LPVOID a, SIZE_T n, DWORD t, DWORD p)
{
    LPVOID r = real_VirtualAlloc(a, n, t, p);
    if (g_audio_call && current_thread() == g_audio_thread)
        InterlockedIncrement(&g_audio_allocations);
    if (r && (t & MEM_RESERVE))
        InterlockedIncrement(&g_live_blocks);
    return r;
}
static BOOL WINAPI w_VirtualFree(LPVOID a, SIZE_T n, DWORD t)
{
    if (t & MEM_RELEASE)
        InterlockedDecrement(&g_live_blocks);
    return real_VirtualFree(a, n, t);
}

static void(WINAPI* real_Enter)(LPCRITICAL_SECTION);
static BOOL(WINAPI* real_TryEnter)(LPCRITICAL_SECTION);
static void(WINAPI* real_Sleep)(DWORD);
static DWORD(WINAPI* real_SleepEx)(DWORD, BOOL);
static DWORD(WINAPI* real_Wait)(HANDLE, DWORD);
static DWORD(WINAPI* real_WaitEx)(HANDLE, DWORD, BOOL);
static DWORD(WINAPI* real_WaitMany)(DWORD, const HANDLE*, BOOL, DWORD);
static BOOL(WINAPI* real_Switch)(void);
static void WINAPI w_Enter(LPCRITICAL_SECTION c) { note_lock("EnterCriticalSection"); real_Enter(c); }
static BOOL WINAPI w_TryEnter(LPCRITICAL_SECTION c) { note_lock("TryEnterCriticalSection"); return real_TryEnter(c); }
static void WINAPI w_Sleep(DWORD d) { note_lock("Sleep"); real_Sleep(d); }
static DWORD WINAPI w_SleepEx(DWORD d, BOOL a) { note_lock("SleepEx"); return real_SleepEx(d, a); }
static DWORD WINAPI w_Wait(HANDLE h, DWORD d) { note_lock("WaitForSingleObject"); return real_Wait(h, d); }
static DWORD WINAPI w_WaitEx(HANDLE h, DWORD d, BOOL a) { note_lock("WaitForSingleObjectEx"); return real_WaitEx(h, d, a); }
static DWORD WINAPI w_WaitMany(DWORD n, const HANDLE* h, BOOL all, DWORD d) { note_lock("WaitForMultipleObjects"); return real_WaitMany(n, h, all, d); }
static BOOL WINAPI w_Switch(void) { note_lock("SwitchToThread"); return real_Switch(); }

static const struct {
    const char* name;
    void* standIn;
    void** original;
} kHooks[] = {
    { "malloc", (void*)c_malloc, (void**)&real_malloc },
    { "calloc", (void*)c_calloc, (void**)&real_calloc },
    { "realloc", (void*)c_realloc, (void**)&real_realloc },
    { "free", (void*)c_free, (void**)&real_free },
    { "HeapCreate", (void*)w_HeapCreate, (void**)&real_HeapCreate },
    { "HeapDestroy", (void*)w_HeapDestroy, (void**)&real_HeapDestroy },
    { "HeapAlloc", (void*)w_HeapAlloc, (void**)&real_HeapAlloc },
    { "HeapReAlloc", (void*)w_HeapReAlloc, (void**)&real_HeapReAlloc },
    { "HeapFree", (void*)w_HeapFree, (void**)&real_HeapFree },
    { "VirtualAlloc", (void*)w_VirtualAlloc, (void**)&real_VirtualAlloc },
    { "VirtualFree", (void*)w_VirtualFree, (void**)&real_VirtualFree },
    { "EnterCriticalSection", (void*)w_Enter, (void**)&real_Enter },
    { "TryEnterCriticalSection", (void*)w_TryEnter, (void**)&real_TryEnter },
    { "Sleep", (void*)w_Sleep, (void**)&real_Sleep },
    { "SleepEx", (void*)w_SleepEx, (void**)&real_SleepEx },
    { "WaitForSingleObject", (void*)w_Wait, (void**)&real_Wait },
    { "WaitForSingleObjectEx", (void*)w_WaitEx, (void**)&real_WaitEx },
    { "WaitForMultipleObjects", (void*)w_WaitMany, (void**)&real_WaitMany },
    { "SwitchToThread", (void*)w_Switch, (void**)&real_Switch },
};

void lib_hook_imports(void* lib)
{
    BYTE* base = (BYTE*)lib;
    IMAGE_DOS_HEADER* dos = (IMAGE_DOS_HEADER*)base;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return;
    for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; ++d) {
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char* fn = (const char*)((IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
            for (size_t k = 0; k < sizeof kHooks / sizeof kHooks[0]; ++k) {
                if (strcmp(fn, kHooks[k].name) != 0)
                    continue;
                DWORD old;
                if (!*kHooks[k].original)
                    *kHooks[k].original = (void*)slots->u1.Function;
                VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
                slots->u1.Function = (DWORD)(uintptr_t)kHooks[k].standIn;
                VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
                if (k <= 10)
                    hooked = 1;
            }
        }
    }
}

void* lib_load(const char* path, char* err, size_t errLen, int* relocated)
{
    /* Take the address the library asks for, so that the loader has to move it. */
    unsigned char head[4096];
    void* taken = NULL;
    DWORD want = 0;
    FILE* f = fopen(path, "rb");
    *relocated = 0;
    if (f) {
        size_t n = fread(head, 1, sizeof head, f);
        fclose(f);
        if (n > 0x40) {
            DWORD pe = *(DWORD*)(head + 0x3C);
            if (pe + 84 < n && memcmp(head + pe, "PE\0\0", 4) == 0) {
                want = *(DWORD*)(head + pe + 52);
                DWORD size = *(DWORD*)(head + pe + 80);
                taken = VirtualAlloc((void*)(uintptr_t)want, size, MEM_RESERVE, PAGE_NOACCESS);
            }
        }
    }
    HMODULE h = LoadLibraryA(path);
    if (!h) {
        DWORD code = GetLastError();
        char msg[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, msg, sizeof msg, NULL);
        snprintf(err, errLen, "LoadLibrary failed with error %lu: %s", (unsigned long)code, msg);
    } else {
        *relocated = (DWORD)(uintptr_t)h != want;
    }
    (void)taken; /* kept reserved for the life of the process */
    return h;
}
void* lib_symbol(void* lib, const char* name) { return (void*)GetProcAddress((HMODULE)lib, name); }

size_t page_size(void)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}
void* pages_alloc(size_t bytes) { return VirtualAlloc(NULL, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
void pages_free(void* p, size_t bytes)
{
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
}
void pages_protect(void* p, size_t bytes, int mode)
{
    DWORD old, prot = mode == PAGES_NONE ? PAGE_NOACCESS : (mode == PAGES_READ ? PAGE_READONLY : PAGE_READWRITE);
    if (!VirtualProtect(p, bytes, prot, &old)) {
        fprintf(stderr, "VirtualProtect failed\n");
        exit(3);
    }
}
unsigned long current_thread(void) { return GetCurrentThreadId(); }
int tsc_set(uint64_t value)
{
    (void)value;
    return 0;
}
#endif
