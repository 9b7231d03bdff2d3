// The memory of one audio block of the headless host: the block's samples
// with canary samples on either side, or, with guard pages, with a page that
// cannot be touched right after the block (or right before it), so that a
// module's read or write past the block faults at the instruction that makes
// it, in any build and under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Where an inaccessible page lies against each block.
enum class GuardPages : int32_t {
    None = 0,        // canary samples on both sides, in ordinary memory
    AfterBlock = 1,  // the block ends where a no-access page begins; canaries before it
    BeforeBlock = 2, // the block starts where a no-access page ends; canaries after it
};

class BlockMemory {
public:
    // `samples` samples, with up to `canaries` canary samples on each side
    // that has no guard page. Throws HostError when the pages cannot be had.
    BlockMemory(int32_t samples, int32_t canaries, GuardPages pages);
    ~BlockMemory();
    BlockMemory(BlockMemory&& other) noexcept;
    BlockMemory& operator=(BlockMemory&& other) noexcept;
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;

    float* block() const { return block_; }
    int32_t samples() const { return samples_; }
    // Canary samples right before and right after the block.
    int32_t canariesBefore() const { return before_; }
    int32_t canariesAfter() const { return after_; }

    // The pages that hold the block and its canaries, between the guard
    // pages; empty without guard pages.
    const void* pagesBegin() const { return mapping_ != nullptr ? static_cast<char*>(mapping_) + page_ : nullptr; }
    const void* pagesEnd() const {
        return mapping_ != nullptr ? static_cast<char*>(mapping_) + mappingBytes_ - page_ : nullptr;
    }

    // With guard pages: the block's pages readable only, or writable again.
    // Answers false without guard pages, or when the system refuses.
    bool setWritable(bool writable) noexcept;
    // With guard pages: every page becomes inaccessible, kept mapped until
    // the memory is released, so that a later access faults.
    bool forbid() noexcept;
    // With guard pages: the block's pages inaccessible, until setWritable.
    bool forbidBlock() noexcept;

    // The system's page size.
    static size_t pageSize();

private:
    void release() noexcept;

    std::vector<float> plain_; // GuardPages::None
    void* mapping_ = nullptr;  // the pages, the no-access ones included
    size_t mappingBytes_ = 0;
    size_t page_ = 0;
    float* block_ = nullptr;
    int32_t samples_ = 0;
    int32_t before_ = 0;
    int32_t after_ = 0;
};

} // namespace host
