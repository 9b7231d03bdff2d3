// The boundary records' sizes and offsets are fixed by the static asserts in
// frame/records.h, which hold for C (layout_c.c) and for C++ alike; what a
// compile-time check cannot see is the byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/records.h"

namespace {

TEST(Layout, WordsAreLittleEndianAndTheMagicReadsAsText) {
    const uint32_t magic = kInstanceMagic;
    unsigned char bytes[4];
    std::memcpy(bytes, &magic, sizeof bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "{PES");
}

} // namespace
