// The record's dispatch entry: which operation each opcode runs, with which
// arguments and what it answers; the shared process-function info; Close.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "probe_module.h"

namespace {

using probe::ModuleDeclaration;
using probe::PinDeclaration;

constexpr PinDeclaration kPins[] = {{toInt(PinDatatype::Int), 0, true}, {toInt(PinDatatype::Int), 0, true}};
constexpr ModuleDeclaration kTwoPins{kPins, 2};

// A module that keeps every default of the base class.
class PlainModule final : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
};

// Ignores both leading ints and hands out the record of a heap object. Nothing here frees it: the
// module lives until the Close opcode destroys it.
InstanceRecord* SE_CALL makePlain(int, int, HostCallback callback, int hostData) {
    return (new PlainModule(callback, hostData))->instanceRecord();
}

// Pairs the probe's properties with the plain factory, so only the module object differs from the
// probe libraries.
std::unique_ptr<host::ModuleLibrary> plainLibrary() {
    return host::ModuleLibrary::fromFunctions(&probe::probeProperties, &makePlain, "plain module");
}

using Fixture = probe::OpenedProbe<&kTwoPins>;

using Dispatch = Fixture;

TEST_F(Dispatch, OpcodesOutsideTheListAnswerZeroAndRunNothing) {
    const InstanceRecord before = *h.record();
    // These values fill the gaps between the known opcodes and lie beyond both ends. The non-zero
    // arguments help expose a wrong match: 512 could land in the block size and 22050 in the
    // sample rate, which the byte comparison with the snapshot would show.
    for (int opcode : {4, 5, 7, 9, 10, 11, 14, 15, 99, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("opcode " + std::to_string(opcode));
        PinDescription d;
        std::memset(&d, 0x5A, sizeof d);
        EXPECT_EQ(h.dispatch(opcode, 1, 512, &d, 22050.0f), 0);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty log.
        EXPECT_TRUE(m.log.empty()) << m.log.front();
        EXPECT_TRUE(m.describeCalls.empty());
        EXPECT_EQ(h.trace().size(), 0u);
        EXPECT_EQ(std::memcmp(&before, h.record(), sizeof before), 0) << "the record changed";
    }
}

TEST_F(Dispatch, OpenRunsOpenAndAnswersZero) {
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::Open)), 0);
    EXPECT_EQ(m.log, (std::vector<std::string>{"open"}));
    EXPECT_EQ(h.trace().count(HostRequest::GetPinCount), 1u);
}

// Zero and negative indexes still reach onNotify; only the second hook depends on the index. For
// index 2 the log holds onNotify first, then onNotifyCount(2). The value 7 shows up in no expected
// log.
TEST_F(Dispatch, NotifyCountRunsOnNotifyCountOnlyForAPositiveIndex) {
    struct Case {
        int index;
        std::vector<std::string> log;
    };
    const Case cases[] = {{0, {"onNotify"}},
                          {-3, {"onNotify"}},
                          {INT_MIN, {"onNotify"}},
                          {2, {"onNotify", "onNotifyCount(2)"}},
                          {1, {"onNotify", "onNotifyCount(1)"}}};
    for (const Case& c : cases) {
        m.clearLog();
        EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::NotifyCount), c.index, 7), 0);
        EXPECT_EQ(m.log, c.log) << "index " << c.index;
    }
}

// Dispatch takes the index before the value, while the hook takes the value first: index 22 and
// value 11 arrive as (11, 22). Two different numbers make a swap visible.
TEST_F(Dispatch, NotifyValuePassesValueIndexAndPointerInThatOrder) {
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::NotifyValue), 22, 11, m.slot(0)), 0);
    EXPECT_EQ(m.log, (std::vector<std::string>{"onNotifyValue(11, 22, slot0)"}));
}

TEST_F(Dispatch, SetSampleRateStoresTheRateUnchecked) {
    const float rates[] = {48000.0f,
                           0.0f,
                           -44100.0f,
                           1e-30f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float rate : rates) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::SetSampleRate), 3, 4, nullptr, rate), 0);
        const float stored = h.record()->sampleRate;
        // Compares bits because NaN is unequal to itself, so EXPECT_EQ on the floats would fail
        // for the last rate even when it was stored correctly.
        EXPECT_EQ(std::memcmp(&stored, &rate, sizeof rate), 0);
        const float read = m.getSampleRate();
        EXPECT_EQ(std::memcmp(&read, &rate, sizeof rate), 0);
    }
    // Only SetSampleRate reads `opt`.
    h.dispatch(toInt(DispatchOpcode::SetSampleRate), 0, 0, nullptr, 96000.0f);
    // The rate passed along here must be ignored, leaving the 96000 from the call before.
    h.dispatch(toInt(DispatchOpcode::SetBlockSize), 0, 64, nullptr, 11025.0f);
    EXPECT_EQ(h.record()->sampleRate, 96000.0f);
}

// Zero and negative sizes reach the record as given, so code that reads the block size has to cope
// with them itself, as currentSample does by answering 0. Index 9 and rate 5 play no part.
TEST_F(Dispatch, SetBlockSizeStoresTheValueUnchecked) {
    for (int size : {256, 1, 0, -7, INT_MAX}) {
        EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::SetBlockSize), 9, size, nullptr, 5.0f), 0);
        EXPECT_EQ(h.record()->blockSize, size);
        EXPECT_EQ(m.getBlockSize(), size);
    }
}

TEST(DispatchDefaults, TheBaseClassDescribesNoPinAndInstallsNothing) {
    auto library = plainLibrary();
    host::Host h(*library);
    EXPECT_TRUE(h.pins().empty());
    for (int index : {0, 1, -1, 60}) {
        PinDescription d;
        // A non-zero fill reveals a write even if the default only cleared the description.
        std::memset(&d, 0xA5, sizeof d);
        PinDescription untouched = d;
        EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::DescribePin), index, 0, &d), 0) << index;
        EXPECT_EQ(std::memcmp(&d, &untouched, sizeof d), 0) << "description " << index << " was written";
    }
    // Taken before Open, so the later comparison shows that Open left the function in place.
    const ProcessFunction idle = h.record()->process;
    h.trace().clear();
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::Open)), 0);
    // The pin count is the sole request, which also proves that Open announced no change of
    // process function.
    ASSERT_EQ(h.trace().size(), 1u);
    EXPECT_TRUE(h.trace().requests()[0].is(HostRequest::GetPinCount));
    EXPECT_EQ(h.record()->process, idle);
    h.processBlock(); // the idle function does nothing
    EXPECT_EQ(h.trace().size(), 1u);
}

// The entry answers only records that this library handed out.
TEST_F(Dispatch, EntryRefusesARecordItDidNotMake) {
    InstanceRecord copy = *h.record();
    // Kept apart from the copy because the copy's own dispatch field is set to null below.
    const DispatchFunction entry = h.record()->dispatch;
    PinDescription d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(entry(nullptr, toInt(DispatchOpcode::DescribePin), 0, 0, &d, 0.0f), 0);
    copy.magic = 0x12345678u;
    EXPECT_EQ(entry(&copy, toInt(DispatchOpcode::DescribePin), 0, 0, &d, 0.0f), 0);
    // Restores the whole record first, so that each refusal is caused by one altered field alone.
    copy = *h.record();
    copy.dispatch = nullptr;
    EXPECT_EQ(entry(&copy, toInt(DispatchOpcode::DescribePin), 0, 0, &d, 0.0f), 0);
    EXPECT_TRUE(m.describeCalls.empty());
    copy = *h.record();
    // The copy sits at another address and is still accepted, so the check goes by the record's
    // contents and not by where it lies. The answer 1 means description 0 exists.
    EXPECT_EQ(entry(&copy, toInt(DispatchOpcode::DescribePin), 0, 0, &d, 0.0f), 1)
        << "a faithful copy still names the object";
}

TEST(ProcessFunctionInfoRecord, OneRecordNamingTheLastInstanceAsked) {
    auto library = probe::library<&kTwoPins>();
    host::Host first(*library);
    host::Host second(*library);
    first.open();
    second.open();
    const int a = first.dispatch(toInt(DispatchOpcode::GetProcessFunctionInfo), 5, 6, nullptr, 1.0f);
    ASSERT_NE(a, 0);
    // The answer is an address carried in an int. Turning it back into a pointer works only where
    // addresses fit into that int.
    const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(static_cast<intptr_t>(a));
    EXPECT_EQ(info->one, 1);
    EXPECT_EQ(info->recordSize, 16);
    EXPECT_EQ(info->current, &probe::module(first).installedProcess());
    EXPECT_EQ(info->zero, 0);

    // Asking through the second instance redirects the shared record, so the pointer obtained from
    // the first now describes the second. A caller must read `current` before anyone asks again.
    const int b = second.dispatch(toInt(DispatchOpcode::GetProcessFunctionInfo));
    EXPECT_EQ(b, a) << "the library has one record";
    EXPECT_EQ(info->current, &probe::module(second).installedProcess());
    EXPECT_EQ(info->current->function, second.record()->process);
    EXPECT_EQ(info->one, 1);
    EXPECT_EQ(info->recordSize, 16);
    EXPECT_EQ(info->zero, 0);
}

TEST(Close, RunsCloseThenDestroysAndAnswersOne) {
    auto library = probe::library<&kTwoPins>();
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened" : "never opened");
        // Declared before the host and held outside the module: the module writes to it while
        // being destroyed, and the test reads it afterwards.
        std::string witness;
        host::Host h(*library);
        probe::module(h).lifeWitness = &witness;
        if (opened) h.open();
        // Drops the requests made by Open, so the final count covers Close alone.
        h.trace().clear();
        EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::Close)), 1);
        EXPECT_EQ(witness, "close;destroyed;");
        EXPECT_FALSE(h.alive());
        EXPECT_EQ(h.trace().size(), 0u) << "Close asks the host nothing";
    }
}

} // namespace
