// The boundary records' sizes and offsets are fixed by the static asserts in
// frame/records.h, which hold for C (layout_c.c) and for C++ alike; what a
// compile-time check cannot see is the byte order, so it is read from a
// record the built module made, byte by byte, as a host holds it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/loader.h"

namespace {

TEST(Layout, ALiveRecordsWordsAreLittleEndianAndItsMagicReadsAsText) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    InstanceRecord* record = library->makeModule(0, 1, nullptr, 0x11223344);
    ASSERT_NE(record, nullptr);
    unsigned char bytes[12];
    std::memcpy(bytes, record, sizeof bytes);
    // magic, then version 1, then the host's own word as given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "{PES");
    const unsigned char rest[8] = {0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(bytes + 4, rest, sizeof rest), 0);
    EXPECT_EQ(record->dispatch(record, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f), 1);
}

} // namespace
