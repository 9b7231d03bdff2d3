/* Counts heap allocations made while h_counting is set.
 * Linux: the scenario's own malloc family, which the module's calls reach
 * (the scenario is linked with -rdynamic). Windows: the module DLL's imports
 * of the C runtime's malloc family are pointed at counting stand-ins. */
#ifndef ALLOCS_H
#define ALLOCS_H
static volatile int h_counting, h_allocs;
#ifndef _WIN32
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
/* Counted before the call, so a failed request counts too. Calling malloc here instead of the libc
   entry would recurse. */
void* malloc(size_t n) { if (h_counting) h_allocs++; return __libc_malloc(n); }
void* calloc(size_t a, size_t b) { if (h_counting) h_allocs++; return __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { if (h_counting) h_allocs++; return __libc_realloc(p, n); }
/* Frees are not counted, but must go to the same allocator that the three functions above use. */
void free(void* p) { __libc_free(p); }
/* Nothing to patch here; it exists so that callers are the same on both platforms. */
static void h_hook_allocs(const char* module) { (void)module; }
#else
static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static void* __cdecl c_malloc(size_t n) { if (h_counting) h_allocs++; return real_malloc(n); }
static void* __cdecl c_calloc(size_t a, size_t b) { if (h_counting) h_allocs++; return real_calloc(a, b); }
static void* __cdecl c_realloc(void* p, size_t n) { if (h_counting) h_allocs++; return real_realloc(p, n); }
static void h_patch(HMODULE m, const char* name, void* fn, void** real)
{
    BYTE* base = (BYTE*)m;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; d++) {
        /* The loader overwrites FirstThunk with addresses, so names come from OriginalFirstThunk
           when there is one. Both arrays run in step. */
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* iat = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; names++, iat++) {
            /* Imports by ordinal carry no name to compare. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* ibn = (IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)ibn->Name, name) != 0) continue;
            DWORD old;
            /* Import slots may be read-only, so the page is opened for the write and its old
               protection put back afterwards. */
            VirtualProtect(&iat->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            *real = (void*)iat->u1.Function;
            iat->u1.Function = (ULONG_PTR)fn;
            VirtualProtect(&iat->u1.Function, sizeof(void*), old, &old);
        }
    }
}
static void h_hook_allocs(const char* module)
{
    /* The module must already be loaded, since this only looks it up. */
    HMODULE m = GetModuleHandleA(module);
    /* Fallbacks that keep the pointers usable when the module does not import one of the names. */
    real_malloc = malloc; real_calloc = calloc; real_realloc = realloc;
    h_patch(m, "malloc", (void*)c_malloc, (void**)&real_malloc);
    h_patch(m, "calloc", (void*)c_calloc, (void**)&real_calloc);
    h_patch(m, "realloc", (void*)c_realloc, (void**)&real_realloc);
}
#endif
#endif
