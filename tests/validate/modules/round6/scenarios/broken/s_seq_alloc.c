/* Counts heap allocations made inside process and event calls while every
 * int input moves through 0, +-1, 2, 7 and +-100. On Linux the allocator's
 * entry points are wrapped; on Windows the DLL's heap imports are patched. */
#include "host.h"
/* The counter moves only while g_counting is 1, which counted_block and main set around a process
   or event call, so allocations by the host's own code are left out. main runs 20 blocks on the
   default values, then steps each int input through the listed values with four blocks after each.
   Blocks are cut into random calls of 1 to 90 samples, so the message can name the offset and
   count. */
static volatile int g_counting, g_allocs;
#ifdef _WIN32
static void* (__cdecl* real_malloc)(size_t);
static void* (__cdecl* real_calloc)(size_t, size_t);
static void* (__cdecl* real_realloc)(void*, size_t);
static void* __cdecl c_malloc(size_t n) { if (g_counting) g_allocs++; return real_malloc(n); }
static void* __cdecl c_calloc(size_t a, size_t b) { if (g_counting) g_allocs++; return real_calloc(a, b); }
static void* __cdecl c_realloc(void* p, size_t n) { if (g_counting) g_allocs++; return real_realloc(p, n); }
static void patch_imports(HMODULE m) {
    BYTE* base = (BYTE*)m;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; ++d) {
        /* The loader has written addresses over the FirstThunk table, so names are read from
           OriginalFirstThunk where the descriptor has one; the two tables run in step, entry for
           entry. */
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* iat = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++iat) {
            /* An import by ordinal carries no name to compare. */
            if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG) continue;
            const char* n = (const char*)((IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
            void* repl = NULL; void** keep = NULL;
            if (!strcmp(n, "malloc")) { repl = (void*)c_malloc; keep = (void**)&real_malloc; }
            else if (!strcmp(n, "calloc")) { repl = (void*)c_calloc; keep = (void**)&real_calloc; }
            else if (!strcmp(n, "realloc")) { repl = (void*)c_realloc; keep = (void**)&real_realloc; }
            if (!repl) continue;
            DWORD old;
            VirtualProtect(&iat->u1.Function, 4, PAGE_READWRITE, &old);
            *keep = (void*)iat->u1.Function;
            /* The old address is kept first, because the counting function calls through it as
               soon as the slot points there. */
            iat->u1.Function = (DWORD)(uintptr_t)repl;
            VirtualProtect(&iat->u1.Function, 4, old, &old);
        }
    }
}
#else
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
/* Defined in the executable, these take the place of the C library's symbols for a library loaded
   at run time too; free hands blocks back to the same glibc heap they came from. */
void* malloc(size_t n) { if (g_counting) g_allocs++; return __libc_malloc(n); }
void* calloc(size_t a, size_t b) { if (g_counting) g_allocs++; return __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { if (g_counting) g_allocs++; return __libc_realloc(p, n); }
void free(void* p) { __libc_free(p); }
#endif

static void counted_block(Inst* in, const char* what) {
    int off = 0;
    while (off < in->bs) {
        int n = 1 + (int)(rnd() % 90);
        if (off + n > in->bs) n = in->bs - off;
        g_counting = 1;
        process(in, off, n);
        g_counting = 0;
        /* g_allocs is not set back to 0, so a zero here covers each counted call so far. */
        if (g_allocs) {
            char msg[160];
            snprintf(msg, sizeof msg, "heap allocation in process (offset %d, count %d) after %s", off, n, what);
            fault(msg);
        }
        off += n;
    }
    next_block(in);
}

int main(int argc, char** argv)
{
    static const int32_t ints[] = { 0, 1, -1, 2, 7, 100, -100 };
    load(argv[1]);
#ifdef _WIN32
    /* This edits the loaded image, so it follows load, and it comes before the first counted call. */
    patch_imports(h_lib);
#endif
    Inst* in = open_inst(44100.0f, 256, 0);
    int clk = find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    for (int k = 0; k < 256; ++k) in->blk[clk][k] = (k / 8) % 2 ? 0.5f : 0.0f;
    for (int b = 0; b < 20; ++b) counted_block(in, "the defaults");
    for (int p = 0; p < in->npins; ++p) {
        if (in->pin[p].direction != SE_PIN_IN || in->pin[p].datatype != SE_DATATYPE_INT) continue;
        for (unsigned v = 0; v < sizeof ints / sizeof ints[0]; ++v) {
            *(int32_t*)in->pin[p].variable = ints[v];
            g_counting = 1;
            pin_status(in, p, SE_PIN_STATUS_CHANGED);
            g_counting = 0;
            if (g_allocs) fault("heap allocation in an event call");
            char what[64];
            snprintf(what, sizeof what, "int pin %d set to %d", p, ints[v]);
            for (int b = 0; b < 4; ++b) counted_block(in, what);
        }
    }
    close_inst(in);
    no_fault("no allocation on the audio path");
}
