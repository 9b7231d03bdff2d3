// Sound-file bytes in memory, read by libsndfile through its virtual I/O
// (sf_open_virtual) as if they were a file on disk: for the sound-file
// fuzzer and its seed writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sndfile.h>

namespace sound_fuzz {

class MemorySoundFile {
public:
    MemorySoundFile(const uint8_t* data, size_t size) : data_(data), size_(static_cast<sf_count_t>(size)) {}

    // The calls libsndfile makes; it never writes to a file opened to read.
    static SF_VIRTUAL_IO& io() {
        static SF_VIRTUAL_IO calls = {&length, &seek, &read, &write, &tell};
        return calls;
    }

private:
    static MemorySoundFile& of(void* user) { return *static_cast<MemorySoundFile*>(user); }
    static sf_count_t length(void* user) { return of(user).size_; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        MemorySoundFile& f = of(user);
        const sf_count_t base = whence == SEEK_CUR ? f.at_ : whence == SEEK_END ? f.size_ : 0;
        if (offset < -base || offset > f.size_ - base) return -1;
        f.at_ = base + offset;
        return f.at_;
    }
    static sf_count_t read(void* out, sf_count_t count, void* user) {
        MemorySoundFile& f = of(user);
        const sf_count_t n = std::clamp<sf_count_t>(f.size_ - f.at_, 0, std::max<sf_count_t>(count, 0));
        if (n > 0) std::memcpy(out, f.data_ + f.at_, static_cast<size_t>(n));
        f.at_ += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return of(user).at_; }

    const uint8_t* data_;
    sf_count_t size_;
    sf_count_t at_ = 0;
};

} // namespace sound_fuzz
