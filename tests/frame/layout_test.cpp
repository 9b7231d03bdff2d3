// The boundary records have one layout, whichever language includes them:
// the C++ view, the C view (layout_c.c) and the fixed numbers agree.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "frame/records.h"
#include "layout_facts.h"

namespace {

#define FACT_SIZE(type) #type, sizeof(type)
#define FACT_AT(type, field) #type "." #field, offsetof(type, field)

struct Expected {
    const char* name;
    size_t cxx;    // as this compiler lays it out
    size_t fixed;  // the number the host relies on
};

const Expected kExpected[] = {
    {FACT_SIZE(ModuleInfoRecord), 24},
    {FACT_AT(ModuleInfoRecord, identifier), 0},
    {FACT_AT(ModuleInfoRecord, name), 4},
    {FACT_AT(ModuleInfoRecord, about), 8},
    {FACT_AT(ModuleInfoRecord, flags), 12},
    {FACT_AT(ModuleInfoRecord, unused16), 16},
    {FACT_AT(ModuleInfoRecord, version), 20},
    {FACT_SIZE(InstanceRecord), 56},
    {FACT_AT(InstanceRecord, magic), 0},
    {FACT_AT(InstanceRecord, version), 4},
    {FACT_AT(InstanceRecord, hostData), 8},
    {FACT_AT(InstanceRecord, object), 12},
    {FACT_AT(InstanceRecord, reserved16), 16},
    {FACT_AT(InstanceRecord, dispatch), 20},
    {FACT_AT(InstanceRecord, process), 24},
    {FACT_AT(InstanceRecord, event), 28},
    {FACT_AT(InstanceRecord, reserved32), 32},
    {FACT_AT(InstanceRecord, sampleRate), 48},
    {FACT_AT(InstanceRecord, blockSize), 52},
    {FACT_SIZE(ProcessFunctionRecord), 16},
    {FACT_AT(ProcessFunctionRecord, function), 0},
    {FACT_AT(ProcessFunctionRecord, word1), 4},
    {FACT_AT(ProcessFunctionRecord, word2), 8},
    {FACT_AT(ProcessFunctionRecord, word3), 12},
    {FACT_SIZE(ProcessFunctionInfo), 16},
    {FACT_AT(ProcessFunctionInfo, one), 0},
    {FACT_AT(ProcessFunctionInfo, recordSize), 4},
    {FACT_AT(ProcessFunctionInfo, current), 8},
    {FACT_AT(ProcessFunctionInfo, zero), 12},
    {FACT_SIZE(HostEvent), 20},
    {FACT_AT(HostEvent, clock), 0},
    {FACT_AT(HostEvent, type), 4},
    {FACT_AT(HostEvent, value), 8},
    {FACT_AT(HostEvent, value2), 12},
    {FACT_AT(HostEvent, extra), 16},
    {FACT_SIZE(PinDescription), 32},
    {FACT_AT(PinDescription, variable), 0},
    {FACT_AT(PinDescription, direction), 4},
    {FACT_AT(PinDescription, datatype), 8},
    {FACT_AT(PinDescription, name), 12},
    {FACT_AT(PinDescription, defaultText), 16},
    {FACT_AT(PinDescription, listText), 20},
    {FACT_AT(PinDescription, flags), 24},
    {FACT_AT(PinDescription, reserved), 28},
};

TEST(Layout, CAndCxxAgreeWithTheFixedNumbers) {
    int count = 0;
    const LayoutFact* facts = layoutFactsFromC(&count);
    std::map<std::string, size_t> fromC;
    for (int i = 0; i < count; ++i) fromC[facts[i].name] = facts[i].value;
    EXPECT_EQ(static_cast<size_t>(count), sizeof kExpected / sizeof kExpected[0]);

    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.cxx, e.fixed) << "C++";
        ASSERT_EQ(fromC.count(e.name), 1u) << "C reports no such fact";
        EXPECT_EQ(fromC[e.name], e.fixed) << "C";
    }
}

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
