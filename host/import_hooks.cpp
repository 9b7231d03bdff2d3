#include "host/import_hooks.h"

#include <atomic>
#include <cstring>

#include "host/fresh_blocks.h"
#include "host/heap_counters.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace host {

namespace {
HeapCounters counters;
} // namespace

#if defined(_WIN32)

namespace {

// The function each hooked slot pointed at before, by function.
struct Originals {
    decltype(&HeapCreate) heapCreate = nullptr;
    decltype(&HeapDestroy) heapDestroy = nullptr;
    decltype(&HeapAlloc) heapAlloc = nullptr;
    decltype(&HeapReAlloc) heapReAlloc = nullptr;
    decltype(&HeapFree) heapFree = nullptr;
    decltype(&VirtualAlloc) virtualAlloc = nullptr;
    decltype(&VirtualFree) virtualFree = nullptr;
    void*(__cdecl* malloc)(size_t) = nullptr;
    void*(__cdecl* calloc)(size_t, size_t) = nullptr;
    void*(__cdecl* realloc)(void*, size_t) = nullptr;
    void(__cdecl* free)(void*) = nullptr;
    void*(__cdecl* alignedMalloc)(size_t, size_t) = nullptr;
    void(__cdecl* alignedFree)(void*) = nullptr;
};
Originals original;

// The private heaps the library made and has not destroyed, each with the
// blocks it holds: destroying a heap releases them all at once.
struct PrivateHeap {
    // Null marks a free entry.
    HANDLE heap;
    // Successful HeapAlloc calls less frees; atomic because a library may use one heap from
    // several threads.
    std::atomic<int64_t> blocks;
};
constexpr int kPrivateHeaps = 64;
PrivateHeap privateHeaps[kPrivateHeaps] = {};

// Null for a heap that is not in the table, such as the process heap. The check for a null handle
// keeps it from matching a free entry.
PrivateHeap* privateHeap(HANDLE heap) noexcept {
    if (heap == nullptr) return nullptr;
    for (PrivateHeap& p : privateHeaps)
        if (p.heap == heap) return &p;
    return nullptr;
}

HANDLE WINAPI hookHeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum) {
    HANDLE heap = original.heapCreate(options, initial, maximum);
    if (heap == nullptr) return heap;
    counters.allocation(); // the heap itself, held until destroyed
    // The block count is zeroed before the handle is stored, because the handle is what lets
    // privateHeap find the entry. With all 64 entries taken, the heap is counted but not tracked.
    for (PrivateHeap& p : privateHeaps)
        if (p.heap == nullptr) {
            p.blocks.store(0);
            p.heap = heap;
            break;
        }
    return heap;
}
// A tracked heap with 3 blocks left counts 4 releases: one for each block and one for the heap
// itself. The entry is cleared before the real call, since Windows may give the same handle value
// to a later heap.
BOOL WINAPI hookHeapDestroy(HANDLE heap) {
    if (PrivateHeap* p = privateHeap(heap)) {
        for (int64_t n = p->blocks.exchange(0); n > 0; --n) counters.release();
        p->heap = nullptr;
        counters.release();
    }
    return original.heapDestroy(heap);
}
// The request is counted before its outcome is known, but the heap's own tally rises only on
// success, so that destroying the heap releases only blocks that exist.
LPVOID WINAPI hookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    counters.allocation();
    LPVOID block = original.heapAlloc(heap, flags, bytes);
    if (PrivateHeap* p = privateHeap(heap); p != nullptr && block != nullptr) p->blocks.fetch_add(1);
    return block;
}
// Counted as both an allocation and a reallocation, which marks it as no new block. The heap's
// tally stays as it is, for one block remains one block.
LPVOID WINAPI hookHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    counters.allocation();
    counters.reallocation();
    return original.heapReAlloc(heap, flags, block, bytes);
}
BOOL WINAPI hookHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (block != nullptr) {
        counters.release();
        // Without this, destroying the heap later would count the block's release a second time.
        if (PrivateHeap* p = privateHeap(heap)) p->blocks.fetch_sub(1);
    }
    return original.heapFree(heap, flags, block);
}
// A reservation is a block, held until released; committing pages of one
// already held is an allocation, but no new block.
LPVOID WINAPI hookVirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    counters.allocation();
    // MEM_COMMIT at a given address without MEM_RESERVE works on a reservation already held;
    // MEM_RESERVE | MEM_COMMIT makes a new one and counts as a block.
    if (address != nullptr && (type & MEM_COMMIT) != 0 && (type & MEM_RESERVE) == 0) counters.reallocation();
    return original.virtualAlloc(address, bytes, type, protect);
}
BOOL WINAPI hookVirtualFree(LPVOID address, SIZE_T bytes, DWORD type) {
    // Decommitting pages leaves the reservation held, so only MEM_RELEASE counts.
    if (address != nullptr && (type & MEM_RELEASE) != 0) counters.release();
    return original.virtualFree(address, bytes, type);
}
void* __cdecl hookMalloc(size_t bytes) {
    counters.allocation();
    return original.malloc(bytes);
}
void* __cdecl hookCalloc(size_t n, size_t bytes) {
    counters.allocation();
    return original.calloc(n, bytes);
}
void* __cdecl hookRealloc(void* block, size_t bytes) {
    // realloc can allocate (null block), resize or free (size 0 in Microsoft's runtime), so the
    // counters get both arguments to tell these apart.
    counters.resize(block, bytes);
    return original.realloc(block, bytes);
}
void __cdecl hookFree(void* block) {
    if (block != nullptr) counters.release();
    original.free(block);
}
void* __cdecl hookAlignedMalloc(size_t bytes, size_t alignment) {
    counters.allocation();
    return original.alignedMalloc(bytes, alignment);
}
void __cdecl hookAlignedFree(void* block) {
    if (block != nullptr) counters.release();
    original.alignedFree(block);
}

struct Hook {
    const char* name;
    void* replacement;
    void** original;
};

// Views a typed function pointer as a void* so that one table can hold all signatures; this relies
// on both having the same size, as they do on Windows.
template <typename F>
void** slotOf(F& f) {
    return reinterpret_cast<void**>(&f);
}

const Hook kHooks[] = {
    {"HeapCreate", reinterpret_cast<void*>(&hookHeapCreate), slotOf(original.heapCreate)},
    {"HeapDestroy", reinterpret_cast<void*>(&hookHeapDestroy), slotOf(original.heapDestroy)},
    {"HeapAlloc", reinterpret_cast<void*>(&hookHeapAlloc), slotOf(original.heapAlloc)},
    {"HeapReAlloc", reinterpret_cast<void*>(&hookHeapReAlloc), slotOf(original.heapReAlloc)},
    {"HeapFree", reinterpret_cast<void*>(&hookHeapFree), slotOf(original.heapFree)},
    {"VirtualAlloc", reinterpret_cast<void*>(&hookVirtualAlloc), slotOf(original.virtualAlloc)},
    {"VirtualFree", reinterpret_cast<void*>(&hookVirtualFree), slotOf(original.virtualFree)},
    {"malloc", reinterpret_cast<void*>(&hookMalloc), slotOf(original.malloc)},
    {"calloc", reinterpret_cast<void*>(&hookCalloc), slotOf(original.calloc)},
    {"realloc", reinterpret_cast<void*>(&hookRealloc), slotOf(original.realloc)},
    {"free", reinterpret_cast<void*>(&hookFree), slotOf(original.free)},
    {"_aligned_malloc", reinterpret_cast<void*>(&hookAlignedMalloc), slotOf(original.alignedMalloc)},
    {"_aligned_free", reinterpret_cast<void*>(&hookAlignedFree), slotOf(original.alignedFree)},
};

// Matches the name alone, whichever DLL it is imported from.
const Hook* hookFor(const char* name) {
    for (const Hook& h : kHooks)
        if (std::strcmp(h.name, name) == 0) return &h;
    return nullptr;
}

} // namespace

// Import tables may lie in read-only pages, so the page is made writable for the store and then
// given its former protection back. On false the slot is unchanged.
bool writeImportSlot(void** slot, void* value) {
    DWORD was = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) return false;
    *slot = value;
    // VirtualProtect fails without a place to store the old protection, even when nobody reads it.
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, was, &ignored);
    return true;
}

// Offsets in the image are relative to its base, so each is added to `base`. The structures are
// the 32-bit ones, which fits the 32-bit libraries this host loads.
void forEachImport(const ModuleLibrary& library, void (*visit)(const char* name, void** slot, void* context),
                   void* context) {
    auto* base = static_cast<BYTE*>(library.nativeHandle());
    if (base == nullptr) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    // The descriptors, one per imported DLL, end with one whose Name is zero.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        // Two parallel arrays: the loader has overwritten the first with function addresses, while
        // the other still leads to the names. They must advance together for a name to belong to
        // its slot.
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
            base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // The top bit marks an import by number, which has no name to read: 0x80000010 is
            // ordinal 16.
            if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            visit(reinterpret_cast<const char*>(byName->Name), reinterpret_cast<void**>(&slots->u1.Function), context);
        }
    }
}

// The callback captures nothing, as a plain function pointer requires, and gets the object through
// `context`.
ImportHooks::ImportHooks(const ModuleLibrary& library) {
    forEachImport(
        library,
        [](const char* name, void** slot, void* context) {
            auto* self = static_cast<ImportHooks*>(context);
            const Hook* hook = hookFor(name);
            // Imports past the capacity of patches_ keep their own function, since a slot that was
            // not recorded could not be restored.
            if (hook == nullptr || self->hooked_ == kMaxPatches) return;
            void* was = *slot;
            if (!writeImportSlot(slot, hook->replacement)) return;
            *hook->original = was;
            self->patches_[self->hooked_++] = {slot, was};
            // Patching HeapAlloc and then free gives "HeapAlloc, free".
            self->functions_ += (self->functions_.empty() ? "" : ", ") + std::string(hook->name);
        },
        this);
    // The counters outlive each ImportHooks, so what an earlier library left in them is cleared.
    reset();
}

namespace {

// The freed blocks held back, with the heap each came from (null: the C
// runtime's free), the oldest given back when a new one comes.
struct HeldBlock {
    HANDLE heap;
    void* block;
};
// Size of the ring: a freed block goes back to its heap once 1024 later ones have been held.
constexpr size_t kHeldBlocks = 1024;
std::atomic<bool> holding{false};
HeapFaultHandler faultHandler = nullptr;
// A spin lock over held and nextHeld.
std::atomic_flag heldLock = ATOMIC_FLAG_INIT;
HeldBlock held[kHeldBlocks] = {};
// The entry to overwrite next, which holds the oldest block once the ring is full; after 1023 it
// wraps to 0.
size_t nextHeld = 0;

struct HeldOriginals {
    void*(__cdecl* malloc)(size_t) = nullptr;
    void(__cdecl* free)(void*) = nullptr;
    size_t(__cdecl* msize)(void*) = nullptr; // of the same runtime, or null
    decltype(&HeapAlloc) heapAlloc = nullptr;
    decltype(&HeapFree) heapFree = nullptr;
    decltype(&HeapDestroy) heapDestroy = nullptr;
};
HeldOriginals heldOriginal;

// True when the block is held back (or was freed before, and is noted).
bool holdBack(HANDLE heap, void* block, size_t bytes) noexcept {
    if (!holding.load(std::memory_order_relaxed)) return false;
    while (heldLock.test_and_set(std::memory_order_acquire)) {}
    // A held block has not gone back to its heap, so no new allocation can have its address:
    // finding it here means it was freed twice.
    for (const HeldBlock& h : held)
        if (h.block == block) {
            heldLock.clear(std::memory_order_release);
            if (HeapFaultHandler handler = faultHandler) handler("freed a block it had freed before");
            return true;
        }
    std::memset(block, 0xFF, bytes);
    const HeldBlock oldest = held[nextHeld];
    held[nextHeld] = {heap, block};
    nextHeld = (nextHeld + 1) % kHeldBlocks;
    heldLock.clear(std::memory_order_release);
    // The entry was empty, as in the first 1024 frees or after a heap was destroyed, so there is
    // nothing to give back.
    if (oldest.block == nullptr) return true;
    if (oldest.heap == nullptr) heldOriginal.free(oldest.block);
    else heldOriginal.heapFree(oldest.heap, 0, oldest.block);
    return true;
}

// New blocks, while freed ones are held, hold fresh_blocks.h's garbage, as
// on Linux: Windows' heap gives memory back as it was left, which differs
// from run to run, and two runs alike could not be told from a module's own
// randomness.
void* __cdecl freshMalloc(size_t bytes) {
    void* block = heldOriginal.malloc(bytes);
    if (block != nullptr && holding.load(std::memory_order_relaxed)) {
        // The runtime may round a request up, so the whole usable size is filled; if it is unknown
        // or the query fails with -1, only the requested bytes are.
        const size_t usable = heldOriginal.msize != nullptr ? heldOriginal.msize(block) : bytes;
        fillFreshBlock(block, usable == static_cast<size_t>(-1) ? bytes : usable);
    }
    return block;
}
LPVOID WINAPI freshHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    void* block = heldOriginal.heapAlloc(heap, flags, bytes);
    // A caller that asked for zeroed memory must get it, so such blocks are left alone.
    if (block != nullptr && (flags & HEAP_ZERO_MEMORY) == 0 && holding.load(std::memory_order_relaxed))
        fillFreshBlock(block, bytes);
    return block;
}

void __cdecl holdFree(void* block) {
    // Besides being a no-op by standard, a null block would match an empty entry of the ring and
    // be reported as a second free.
    if (block == nullptr) return;
    // A size that cannot be found becomes 0: the block is still held back, but not overwritten.
    const size_t bytes = heldOriginal.msize != nullptr ? heldOriginal.msize(block) : 0;
    if (!holdBack(nullptr, block, bytes == static_cast<size_t>(-1) ? 0 : bytes)) heldOriginal.free(block);
}
BOOL WINAPI holdHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (block == nullptr) return TRUE;
    const SIZE_T bytes = HeapSize(heap, 0, block);
    if (holdBack(heap, block, bytes == static_cast<SIZE_T>(-1) ? 0 : bytes)) return TRUE;
    return heldOriginal.heapFree(heap, flags, block);
}
// A heap destroyed whole takes its held blocks with it.
BOOL WINAPI holdHeapDestroy(HANDLE heap) {
    while (heldLock.test_and_set(std::memory_order_acquire)) {}
    // Done before the heap goes, or the ring would later hand these blocks to HeapFree on a heap
    // that no longer exists.
    for (HeldBlock& h : held)
        if (h.heap == heap) h = {nullptr, nullptr};
    heldLock.clear(std::memory_order_release);
    return heldOriginal.heapDestroy(heap);
}

} // namespace

// A null handler switches holding off: later frees go straight through, while blocks already in
// the ring stay there. The handler is stored before the flag, so whoever sees holding switched on
// finds it set.
bool holdFreedBlocks(HeapFaultHandler handler) noexcept {
    faultHandler = handler;
    holding.store(handler != nullptr);
    return true;
}

HeldFrees::HeldFrees(const ModuleLibrary& library) {
    forEachImport(
        library,
        [](const char* name, void** slot, void* context) {
            auto* self = static_cast<HeldFrees*>(context);
            void* replacement = nullptr;
            void** original = nullptr;
            if (std::strcmp(name, "malloc") == 0) {
                replacement = reinterpret_cast<void*>(&freshMalloc);
                original = reinterpret_cast<void**>(&heldOriginal.malloc);
            } else if (std::strcmp(name, "HeapAlloc") == 0) {
                replacement = reinterpret_cast<void*>(&freshHeapAlloc);
                original = reinterpret_cast<void**>(&heldOriginal.heapAlloc);
            } else if (std::strcmp(name, "free") == 0) {
                replacement = reinterpret_cast<void*>(&holdFree);
                original = reinterpret_cast<void**>(&heldOriginal.free);
            } else if (std::strcmp(name, "HeapFree") == 0) {
                replacement = reinterpret_cast<void*>(&holdHeapFree);
                original = reinterpret_cast<void**>(&heldOriginal.heapFree);
            } else if (std::strcmp(name, "HeapDestroy") == 0) {
                replacement = reinterpret_cast<void*>(&holdHeapDestroy);
                original = reinterpret_cast<void**>(&heldOriginal.heapDestroy);
            }
            if (replacement == nullptr || self->patched_ == kMaxPatches) return;
            void* was = *slot;
            if (!writeImportSlot(slot, replacement)) return;
            *original = was;
            self->patches_[self->patched_++] = {slot, was};
            if (original == reinterpret_cast<void**>(&heldOriginal.free) ||
                original == reinterpret_cast<void**>(&heldOriginal.malloc)) {
                HMODULE runtime = nullptr;
                if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCSTR>(was), &runtime))
                    heldOriginal.msize = reinterpret_cast<size_t(__cdecl*)(void*)>(
                        reinterpret_cast<void*>(GetProcAddress(runtime, "_msize")));
            }
        },
        this);
}

// The held blocks stay held: the library may be unloaded next, and nothing
// of it may run again.
HeldFrees::~HeldFrees() {
    for (int i = patched_ - 1; i >= 0; --i) writeImportSlot(patches_[i].slot, patches_[i].original);
}

ImportHooks::~ImportHooks() {
    // The library must still be loaded, since the slots lie inside it. Where HeldFrees and
    // ImportHooks patch the same library, the one built last must end first: if HeldFrees went in
    // first, ImportHooks saved holdFree as the old value, and ending it last would put holdFree
    // back for good.
    for (int i = hooked_ - 1; i >= 0; --i) writeImportSlot(patches_[i].slot, patches_[i].original);
}

#else

void forEachImport(const ModuleLibrary&, void (*)(const char*, void**, void*), void*) {}
bool writeImportSlot(void**, void*) { return false; }

HeldFrees::HeldFrees(const ModuleLibrary&) {}
HeldFrees::~HeldFrees() = default;

ImportHooks::ImportHooks(const ModuleLibrary&) {}
ImportHooks::~ImportHooks() = default;

#endif

// Reads the shared counters, so the result covers calls from every library hooked at the time.
AllocationCounts ImportHooks::counts() const noexcept { return counters.read(); }

void ImportHooks::reset() noexcept { counters.reset(); }

} // namespace host
