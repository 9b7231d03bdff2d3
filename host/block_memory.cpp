/*
 * Lays out one audio block either in a plain vector with canaries on both sides, or in mapped
 * pages with a no-access page at each end. The constructor picks the layout and sets block_ to the
 * first sample; a null mapping_ afterwards marks the plain layout, for which the protection calls
 * answer false. Small helpers hide the difference between the Windows and POSIX page calls. The
 * object owns its mapping, moves hand it over, and release gives it back.
 */
#include "host/block_memory.h"

#include <string>
#include <utility>

#include "host/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace host {

namespace {

// Reserves `bytes` (a whole number of pages) readable and writable; null when refused.
void* mapPages(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so it is translated for the
    // caller's null check.
    return p == MAP_FAILED ? nullptr : p;
#endif
}

enum class Access { None, Read, ReadWrite };

bool protectPages(void* page, size_t bytes, Access access) {
#if defined(_WIN32)
    // VirtualProtect fails without a place to store the old protection, even though it is not used
    // here.
    DWORD old = 0;
    const DWORD flags = access == Access::None   ? PAGE_NOACCESS
                        : access == Access::Read ? PAGE_READONLY
                                                 : PAGE_READWRITE;
    return VirtualProtect(page, bytes, flags, &old) != 0;
#else
    const int flags = access == Access::None ? PROT_NONE : access == Access::Read ? PROT_READ : PROT_READ | PROT_WRITE;
    return mprotect(page, bytes, flags) == 0;
#endif
}

bool forbidPage(void* page, size_t bytes) { return protectPages(page, bytes, Access::None); }

void unmapPages(void* p, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    // MEM_RELEASE demands a size of 0 and the address VirtualAlloc returned, and frees the whole
    // reservation.
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

} // namespace

size_t BlockMemory::pageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// With guard pages the memory is
//   [no access][ ... canaries | block ][no access]   AfterBlock
//   [no access][ block | canaries ... ][no access]   BeforeBlock
// the samples between the canaries and the far page are left unchecked.
BlockMemory::BlockMemory(int32_t samples, int32_t canaries, GuardPages pages) : samples_(samples) {
    if (pages == GuardPages::None) {
        plain_.resize(static_cast<size_t>(canaries) * 2 + static_cast<size_t>(samples));
        // Canaries fill the front and back of the vector, with the block between them.
        block_ = plain_.data() + canaries;
        before_ = after_ = canaries;
        return;
    }
    const size_t page = pageSize();
    page_ = page;
    const size_t used = (static_cast<size_t>(samples) + static_cast<size_t>(canaries)) * sizeof(float);
    // Rounds up to whole pages, and gives an empty block one page so that there is something
    // between the guards. With 4096-byte pages, 256 samples and 16 canaries use 1088 bytes, so
    // data is 4096 and the mapping 12288.
    const size_t data = (used + page - 1) / page * page + (used == 0 ? page : 0);
    mappingBytes_ = data + 2 * page;
    mapping_ = mapPages(mappingBytes_);
    char* const base = static_cast<char*>(mapping_);
    // The null test comes first, so no page address is used when mapping failed.
    if (mapping_ == nullptr || !forbidPage(base, page) || !forbidPage(base + page + data, page)) {
        // A constructor that throws gets no destructor call, so the pages must be given back here.
        release();
        throw HostError("no guard-paged block of " + std::to_string(samples) + " samples");
    }
    if (pages == GuardPages::AfterBlock) {
        // The block's end, not its start, is put on the page boundary: in the example above it
        // starts 1024 bytes before the far guard page. after_ stays 0, as the guard page follows
        // at once.
        block_ = reinterpret_cast<float*>(base + page + data) - samples;
        before_ = canaries;
    } else {
        block_ = reinterpret_cast<float*>(base + page);
        after_ = canaries;
    }
}

BlockMemory::~BlockMemory() { release(); }

bool BlockMemory::setWritable(bool writable) noexcept {
    if (mapping_ == nullptr) return false;
    // Leaves out the first and last page, so the guards stay closed whatever is asked for.
    return protectPages(static_cast<char*>(mapping_) + page_, mappingBytes_ - 2 * page_,
                        writable ? Access::ReadWrite : Access::Read);
}

// Covers the guard pages too; setWritable can later reopen only the pages between them.
bool BlockMemory::forbid() noexcept { return mapping_ != nullptr && forbidPage(mapping_, mappingBytes_); }

bool BlockMemory::forbidBlock() noexcept {
    return mapping_ != nullptr && forbidPage(static_cast<char*>(mapping_) + page_, mappingBytes_ - 2 * page_);
}

// The member initialisers leave mapping_ null, so the release inside the assignment finds nothing
// to unmap.
BlockMemory::BlockMemory(BlockMemory&& other) noexcept { *this = std::move(other); }

BlockMemory& BlockMemory::operator=(BlockMemory&& other) noexcept {
    // Without this, self-assignment would unmap the very pages it is about to keep.
    if (this == &other) return *this;
    release();
    // Moving the vector keeps its buffer in place, so the block_ pointer taken over below stays
    // valid.
    plain_ = std::move(other.plain_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingBytes_ = std::exchange(other.mappingBytes_, 0);
    page_ = std::exchange(other.page_, 0);
    block_ = std::exchange(other.block_, nullptr);
    samples_ = std::exchange(other.samples_, 0);
    before_ = std::exchange(other.before_, 0);
    after_ = std::exchange(other.after_, 0);
    return *this;
}

// Can be called twice, since mapping_ is cleared. block_ is left as it was, so a caller that keeps
// the object must set it anew, as the move assignment does.
void BlockMemory::release() noexcept {
    if (mapping_ != nullptr) unmapPages(mapping_, mappingBytes_);
    mapping_ = nullptr;
    mappingBytes_ = 0;
}

} // namespace host
