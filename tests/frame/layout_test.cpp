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
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(float), 4u);
}

TEST(Layout, EnumerationValuesAreFixed) {
    EXPECT_EQ(toInt(HostRequest::SetPinStatus), 0);
    EXPECT_EQ(toInt(HostRequest::GetSampleClock), 3);
    EXPECT_EQ(toInt(HostRequest::GetPinBuffer), 7);
    EXPECT_EQ(toInt(HostRequest::GetBufferStartClock), 8);
    EXPECT_EQ(toInt(HostRequest::RequestSleep), 10);
    EXPECT_EQ(toInt(HostRequest::GetPinCount), 14);
    EXPECT_EQ(toInt(HostRequest::ProcessFunctionChanged), 22);
    EXPECT_EQ(toInt(DispatchOpcode::DescribePin), 6);
    EXPECT_EQ(toInt(DispatchOpcode::NotifyCount), 8);
    EXPECT_EQ(toInt(DispatchOpcode::NotifyValue), 12);
    EXPECT_EQ(toInt(DispatchOpcode::GetProcessFunctionInfo), 13);
    EXPECT_EQ(toInt(HostEventType::RunOperation), 21);
    EXPECT_EQ(static_cast<int32_t>(RepeatLast), 0x8);
    EXPECT_EQ(static_cast<int32_t>(NoRecord), 0x400);
    EXPECT_EQ(static_cast<int32_t>(ForceRecord), 0x8000);
    EXPECT_EQ(toInt(PinDatatype::Audio), 5);
    EXPECT_EQ(toInt(PinDatatype::Int), 8);
}

} // namespace
