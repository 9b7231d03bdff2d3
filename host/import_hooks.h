// Counting the heap calls a loaded library makes through its import table.
//
// A Windows DLL linked with its own static runtime allocates through the
// C runtime and kernel32 functions it imports, out of sight of this program's
// operator new. ImportHooks points the library's import slots of those
// functions at counting stand-ins for as long as it lives, and puts the
// originals back when it ends. Libraries without an import table (Linux
// shared objects, modules linked into this program) get no hooks: there the
// allocator of the process is counted instead (alloc_counter.h).
#pragma once

#include <cstdint>
#include <string>

#include "host/alloc_counter.h"
#include "host/loader.h"

namespace host {

// Calls `visit` with the name and the import slot of every function the
// library imports by name (Windows DLLs; nothing elsewhere).
void forEachImport(const ModuleLibrary& library, void (*visit)(const char* name, void** slot, void* context),
                   void* context);

// Points an import slot at another function; false when the page cannot be written.
bool writeImportSlot(void** slot, void* value);

// One library at a time: the stand-ins count into one set of counters.
class ImportHooks {
public:
    explicit ImportHooks(const ModuleLibrary& library);
    ~ImportHooks();
    ImportHooks(const ImportHooks&) = delete;
    ImportHooks& operator=(const ImportHooks&) = delete;

    // How many import slots were patched, and the functions, comma-separated.
    int hooked() const { return hooked_; }
    const std::string& functions() const { return functions_; }

    // What the library called since the hooks went in, or since reset():
    // HeapCreate, HeapAlloc, HeapReAlloc, VirtualAlloc and the malloc family
    // as allocations, HeapDestroy (with every block still in that heap),
    // HeapFree, VirtualFree and free as releases. Committing pages of a
    // reservation already held is an allocation but no new block.
    AllocationCounts counts() const noexcept;
    void reset() noexcept;

private:
    struct Patch {
        void** slot;
        void* original;
    };
    static constexpr int kMaxPatches = 32;
    [[maybe_unused]] Patch patches_[kMaxPatches] = {}; // none where there is no import table
    int hooked_ = 0;
    std::string functions_;
};

// While holdFreedBlocks (alloc_counter.h) is on, the library's imports of
// free, HeapFree and HeapDestroy point, for as long as this lives, at
// stand-ins that hold freed blocks back, poisoned, and tell the handler of a
// second free, and its imports of malloc and HeapAlloc at stand-ins that
// give each new block fresh_blocks.h's garbage: a Windows DLL allocates
// through its own runtime, out of sight of this program's allocator.
// Nothing elsewhere.
class HeldFrees {
public:
    explicit HeldFrees(const ModuleLibrary& library);
    ~HeldFrees();
    HeldFrees(const HeldFrees&) = delete;
    HeldFrees& operator=(const HeldFrees&) = delete;

private:
    static constexpr int kMaxPatches = 8;
    struct Patch {
        void** slot;
        void* original;
    };
    [[maybe_unused]] Patch patches_[kMaxPatches] = {};
    [[maybe_unused]] int patched_ = 0; // both used by the Windows build only
};

} // namespace host
