// The record's event entry, and switching the process function the host calls.
#include <gtest/gtest.h>

#include <climits>

#include "probe_module.h"

namespace {

using probe::ModuleDeclaration;
using probe::PinDeclaration;

constexpr int32_t kInt = toInt(PinDatatype::Int);
constexpr PinDeclaration kPins[] = {{kInt, 0, true}, {kInt, 0, true}, {kInt, 0, true}};
constexpr ModuleDeclaration kThreePins{kPins, 3};

using Fixture = probe::OpenedProbe<&kThreePins>;

using Events = Fixture;

TEST_F(Events, PinStatusChangeKeepsEveryStatusButChanged) {
    struct Case {
        int32_t value;
        int32_t after;
    };
    // Only the exact value 1 falls back to 0 after the hook returns. The status is not treated as
    // bits: 5 has its lowest bit set and still stays 5, and -1 stays as well.
    const Case cases[] = {{1, 0}, {2, 2}, {0, 0}, {5, 5}, {-1, -1}};
    for (const Case& c : cases) {
        m.clearLog();
        h.sendStatus(1, c.value);
        // The status is in the record while the module hears of it.
        EXPECT_EQ(m.log, (std::vector<std::string>{"onPinStatusChange(1) status " + std::to_string(c.value)}));
        EXPECT_EQ(status(1), c.after) << "value " << c.value;
        // Pins 0 and 2 are the neighbours of the pin addressed; a wrong index would show here.
        EXPECT_EQ(status(0), 0);
        EXPECT_EQ(status(2), 0);
    }
    EXPECT_EQ(h.trace().size(), 0u);
}

// Three pins make 0 to 2 the valid indexes, so 3 is the first one past the end. Negative indexes
// must be refused too, not just large ones.
TEST_F(Events, PinStatusChangeOutsideTheTableIsIgnored) {
    for (int32_t extra : {3, 1000, -1, INT_MIN, INT_MAX}) {
        h.sendStatus(extra, toInt(PinStatus::Streaming));
        EXPECT_TRUE(m.log.empty()) << "pin " << extra;
    }
}

// Before Open the table pointer is null, so even index 0, valid later, has to be turned away
// before any record is touched.
TEST(EventsBeforeOpen, PinStatusChangeWithoutATableIsIgnored) {
    auto library = probe::library<&kThreePins>();
    host::Host h(*library);
    probe::ProbeModule& m = probe::module(h);
    m.clearLog();
    for (int32_t extra : {0, 1, -1}) h.sendStatus(extra, toInt(PinStatus::Changed));
    EXPECT_TRUE(m.log.empty());
    EXPECT_EQ(m.pinTable().records, nullptr);
}

TEST_F(Events, ShortEventPassesTheLow16BitsOfValue2Unsigned) {
    // The current clock becomes the hook's first argument, hence the 77 in each expected line.
    h.setClocks(0, 77);
    struct Case {
        int32_t value2;
        const char* passed;
    };
    // 0x12345 keeps its low half, 0x2345, which is 9029. For -1 all 16 bits are set, and unsigned
    // that reads 65535; 0x10000 has nothing left in its low half. The first value, -5, passes
    // through whole with its sign.
    const Case cases[] = {{0x12345, "9029"}, {-1, "65535"}, {0x10000, "0"}, {0x7FFF, "32767"}};
    for (const Case& c : cases) {
        m.clearLog();
        h.sendEvent(toInt(HostEventType::ShortEvent), -5, c.value2, 3);
        EXPECT_EQ(m.log, (std::vector<std::string>{std::string("onShortEvent(77, -5, ") + c.passed + ")"}));
    }
}

TEST_F(Events, RunOperationRunsOnlyAnOfferedOperation) {
    // Clears the log before each event and returns a copy, so every result shows that one event
    // only.
    const auto run = [&](int32_t extra) {
        m.clearLog();
        h.sendEvent(toInt(HostEventType::RunOperation), 0, 0, extra);
        return m.log;
    };
    // A real function's address, sent as an operation number. It must be refused like any other
    // unknown number: the event selects from the offered operations and never calls an address
    // taken from its argument.
    const int32_t address = static_cast<int32_t>(reinterpret_cast<intptr_t>(&probe::probeProperties));
    EXPECT_TRUE(run(0).empty()) << "nothing offered yet";

    m.offerOperations();
    EXPECT_EQ(run(0), (std::vector<std::string>{"operationA"}));
    EXPECT_EQ(run(1), (std::vector<std::string>{"operationB"}));
    for (int32_t unknown : {2, -1, 99, INT_MIN, INT_MAX, address}) EXPECT_TRUE(run(unknown).empty()) << unknown;
}

TEST_F(Events, OtherEventTypesAreIgnored) {
    for (int32_t type : {1, 3, 20, 22, 100, -1, INT_MIN}) {
        // The arguments carry the Streaming status and pin 0, so a type mistaken for a status
        // change would leave a status other than 0 behind.
        h.sendEvent(type, toInt(PinStatus::Streaming), 0x12345, 0);
        EXPECT_TRUE(m.log.empty()) << "type " << type;
        EXPECT_EQ(status(0), 0) << "type " << type;
    }
}

// --- switching the process function ---------------------------------------

void SE_CALL processA(SEModule_base*, int, int) {}
// Has the same empty body as processA. Neither needs to do anything, but the steps below rely on
// their addresses being different.
void SE_CALL processB(SEModule_base*, int, int) {}

using ProcessSwitch = Fixture;

// Each step installs a record on top of the previous ones; the host must be
// told exactly when the record differs, and only after record.process holds
// the new function (the host re-reads it when told).
TEST_F(ProcessSwitch, TellsTheHostOnceForEachRealChange) {
    const ProcessFunction opened = h.record()->process;
    ASSERT_NE(opened, nullptr);
    struct Step {
        const char* what;
        ProcessFunctionRecord next;
        bool told;
    };
    // Order matters, since each row is compared with what the earlier rows left installed. A
    // difference in the function or in a qualifier counts as a change, with one exception: while
    // the installed function is null, another null record changes nothing, whatever its
    // qualifiers.
    const Step steps[] = {
        {"the installed record again", {opened, 0, 0, 0}, false},
        {"another function", {&processA, 0, 0, 0}, true},
        {"the same again", {&processA, 0, 0, 0}, false},
        {"same function, other qualifier", {&processA, 1, 0, 0}, true},
        {"third qualifier differs", {&processA, 1, 0, 9}, true},
        {"another function, same qualifiers", {&processB, 1, 0, 9}, true},
        {"null", {nullptr, 0, 0, 0}, true},
        {"null with other qualifiers", {nullptr, 5, 0, 0}, false},
        {"back to a function", {&processB, 0, 0, 0}, true},
    };
    // The expected state, advanced only by steps the host is told of. After the row with null and
    // 5 it therefore still expects word1 to be 0.
    ProcessFunctionRecord installed = {opened, 0, 0, 0};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        h.trace().clear();
        m.setProcessFunction(s.next);
        const auto told = h.trace().only(HostRequest::ProcessFunctionChanged);
        EXPECT_EQ(h.trace().size(), told.size()) << "no other request";
        // Must stop the test on a mismatch, because told[0] is read below and an empty list has no
        // first element.
        ASSERT_EQ(told.size(), s.told ? 1u : 0u);
        if (s.told) {
            installed = s.next;
            EXPECT_EQ(told[0].index, 0);
            EXPECT_EQ(told[0].value, 0);
            EXPECT_EQ(told[0].ptr, 0);
            EXPECT_EQ(told[0].opt, 0.0f);
        }
        // The host's own copy is checked as well as the record: had the notice gone out before
        // record.process was written, the host would have picked up the previous function.
        EXPECT_EQ(h.installedProcess(), installed.function) << "what the host read when told";
        EXPECT_EQ(h.record()->process, installed.function);
        const ProcessFunctionRecord& now = m.installedProcess();
        EXPECT_EQ(now.function, installed.function);
        EXPECT_EQ(now.word1, installed.word1);
        EXPECT_EQ(now.word2, installed.word2);
        EXPECT_EQ(now.word3, installed.word3);
    }
}

// With no callback there is nobody to notify, yet the record must still change, because it is then
// the only place where a host can find the new function.
TEST(ProcessSwitchWithoutCallback, ChangesTheRecordAndAsksNothing) {
    auto library = probe::library<&kThreePins>();
    host::HostOptions options;
    options.withCallback = false;
    host::Host h(*library, options);
    h.open();
    probe::module(h).setProcessFunction({&processA, 0, 0, 0});
    EXPECT_EQ(h.record()->process, &processA);
    EXPECT_EQ(h.trace().size(), 0u);
}

} // namespace
