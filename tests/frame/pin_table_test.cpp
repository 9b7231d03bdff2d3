// Building the pin table at Open: which descriptions the walk asks for, which
// record each description becomes, what the records past the descriptions
// hold, and the storage a pin gets when its description names no variable.
#include <gtest/gtest.h>

#include <climits>

#include "probe_module.h"

namespace {

using probe::ModuleDeclaration;
using probe::PinDeclaration;

constexpr int32_t kInt = toInt(PinDatatype::Int);
constexpr int32_t kAudio = toInt(PinDatatype::Audio);

// Three bound Int descriptions, the middle one without a record.
constexpr PinDeclaration kMiddleNoRecordPins[] = {{kInt, 0, true}, {kInt, NoRecord, true}, {kInt, 0, true}};
constexpr ModuleDeclaration kMiddleNoRecord{kMiddleNoRecordPins, 3};

// The same with ForceRecord cancelling NoRecord.
constexpr PinDeclaration kMiddleForcedPins[] = {{kInt, 0, true}, {kInt, NoRecord | ForceRecord, true}, {kInt, 0, true}};
constexpr ModuleDeclaration kMiddleForced{kMiddleForcedPins, 3};

// An Int pin, then an Audio input with its own variable standing for every further pin.
constexpr PinDeclaration kRepeatedAudioPins[] = {{kInt, 0, true}, {kAudio, RepeatLast, true}};
constexpr ModuleDeclaration kRepeatedAudio{kRepeatedAudioPins, 2};

// RepeatLast on a description that takes no record: it stands for nothing.
constexpr PinDeclaration kRepeatWithoutRecordPins[] = {{kInt, 0, true}, {kAudio, RepeatLast | NoRecord, true}};
constexpr ModuleDeclaration kRepeatWithoutRecord{kRepeatWithoutRecordPins, 2};

// RepeatLast, NoRecord and ForceRecord: the description has a record and repeats.
constexpr PinDeclaration kRepeatForcedPins[] = {{kInt, 0, true},
                                                {toInt(PinDatatype::Float), RepeatLast | NoRecord | ForceRecord, true}};
constexpr ModuleDeclaration kRepeatForced{kRepeatForcedPins, 2};

// Four plain descriptions, and two.
constexpr PinDeclaration kFourPins[] = {{kInt, 0, true}, {kInt, 0, true}, {kInt, 0, true}, {kInt, 0, true}};
constexpr ModuleDeclaration kFour{kFourPins, 4};
constexpr ModuleDeclaration kTwo{kFourPins, 2};

// A module that refuses description 0.
constexpr ModuleDeclaration kNone{kFourPins, 0};

// What record p must hold after the walk.
constexpr int32_t kInert = -1;    // not set up: owner and index only, no variable
constexpr int32_t kRepeated = -2; // set up from the repeated description, frame storage

struct WalkCase {
    const char* name;
    std::unique_ptr<host::ModuleLibrary> (*library)();
    int32_t pinCount;
    bool callback;
    std::vector<int32_t> describeCalls; // made by Open, in order
    bool table;                         // a table exists after Open
    std::vector<int32_t> records;       // per record: the description bound, kInert or kRepeated
    int32_t repeatedDatatype;
    std::vector<int32_t> pinBufferRequests;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class PinTableWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PinTableWalk, BindsTheDescriptionsAsTheHostCountAllows) {
    const WalkCase& c = GetParam();
    auto library = c.library();
    host::HostOptions options;
    options.withCallback = c.callback;
    host::Host h(*library, options);
    h.setPinCountAnswer(c.pinCount); // any value, negative ones included
    probe::ProbeModule& m = probe::module(h);
    m.clearLog();
    h.trace().clear();

    h.open();

    EXPECT_EQ(m.describeCalls, c.describeCalls);
    EXPECT_EQ(m.dirtyDescriptions, 0) << "each description must arrive zeroed";
    EXPECT_EQ(h.trace().count(HostRequest::GetPinCount), c.callback ? 1u : 0u);

    std::vector<int32_t> bufferRequests;
    for (const host::Request& r : h.trace().only(HostRequest::GetPinBuffer)) bufferRequests.push_back(r.index);
    EXPECT_EQ(bufferRequests, c.pinBufferRequests);

    const se::PinTable& table = m.pinTable();
    if (!c.table) {
        EXPECT_EQ(table.records, nullptr);
        EXPECT_EQ(table.count, 0);
        return;
    }
    ASSERT_NE(table.records, nullptr);
    ASSERT_EQ(table.count, c.pinCount);
    ASSERT_EQ(c.records.size(), static_cast<size_t>(c.pinCount));
    for (int32_t p = 0; p < c.pinCount; ++p) {
        SCOPED_TRACE("record " + std::to_string(p));
        const SEPin& pin = table.records[p];
        EXPECT_EQ(pin.module, &m);
        EXPECT_EQ(pin.index, p);
        EXPECT_EQ(pin.status, toInt(PinStatus::Idle));
        const int32_t origin = c.records[p];
        if (origin >= 0) {
            EXPECT_EQ(pin.variable, m.slot(origin)) << "bound to description " << origin;
            EXPECT_EQ(pin.storage.word, 0u);
        } else if (origin == kInert) {
            EXPECT_EQ(pin.variable, nullptr);
        } else {
            EXPECT_EQ(pin.datatype, c.repeatedDatatype);
            EXPECT_EQ(pin.variable, &pin.storage) << "repeated pins never take the module's variable";
            if (c.repeatedDatatype == kAudio) {
                EXPECT_EQ(pin.storage.audio, h.buffer(p));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, PinTableWalk,
    ::testing::Values(
        WalkCase{
            "index0Refused3Pins", &probe::library<&kNone>, 3, true, {0, -1}, true, {kInert, kInert, kInert}, 0, {}},
        WalkCase{
            "noRecordTakesNoIndex", &probe::library<&kMiddleNoRecord>, 2, true, {0, 1, 2, 3, 2}, true, {0, 2}, 0, {}},
        WalkCase{"forceRecordCancelsNoRecord",
                 &probe::library<&kMiddleForced>,
                 3,
                 true,
                 {0, 1, 2, 3, 2},
                 true,
                 {0, 1, 2},
                 0,
                 {}},
        WalkCase{"repeatLastAudioFillsTheRest",
                 &probe::library<&kRepeatedAudio>,
                 5,
                 true,
                 {0, 1, 2, 1},
                 true,
                 {0, 1, kRepeated, kRepeated, kRepeated},
                 kAudio,
                 {2, 3, 4}},
        WalkCase{"repeatLastWithoutRecordRepeatsNothing",
                 &probe::library<&kRepeatWithoutRecord>,
                 4,
                 true,
                 {0, 1, 2, 1},
                 true,
                 {0, kInert, kInert, kInert},
                 0,
                 {}},
        WalkCase{"repeatLastForcedRepeats",
                 &probe::library<&kRepeatForced>,
                 4,
                 true,
                 {0, 1, 2, 1},
                 true,
                 {0, 1, kRepeated, kRepeated},
                 toInt(PinDatatype::Float),
                 {}},
        WalkCase{"repeatLastExactCountAddsNothing",
                 &probe::library<&kRepeatedAudio>,
                 2,
                 true,
                 {0, 1, 2, 1},
                 true,
                 {0, 1},
                 kAudio,
                 {}},
        WalkCase{"moreDescriptionsThanPins", &probe::library<&kFour>, 2, true, {0, 1, 2, 1}, true, {0, 1}, 0, {}},
        WalkCase{"fewerDescriptionsThanPins",
                 &probe::library<&kTwo>,
                 4,
                 true,
                 {0, 1, 2, 1},
                 true,
                 {0, 1, kInert, kInert},
                 0,
                 {}},
        WalkCase{"pinCountZero", &probe::library<&kFour>, 0, true, {0, -1}, false, {}, 0, {}},
        WalkCase{"pinCountNegative", &probe::library<&kFour>, -5, true, {0, -1}, false, {}, 0, {}},
        WalkCase{"pinCountTooLargeToAllocate", &probe::library<&kFour>, 0x7FFFFFFF, true, {0, -1}, false, {}, 0, {}},
        WalkCase{"pinCountMostNegative", &probe::library<&kFour>, INT_MIN, true, {0, -1}, false, {}, 0, {}},
        WalkCase{"noCallback", &probe::library<&kFour>, 4, false, {0, -1}, false, {}, 0, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& param) { return std::string(param.param.name); });

// One unbound description of each datatype, the unsigned comparison included.
constexpr int32_t kDatatypes[] = {0, 4, 5, 6, 8, 1, 2, 3, 7, 9, -1};
constexpr int32_t kDatatypeCount = sizeof kDatatypes / sizeof kDatatypes[0];
constexpr PinDeclaration kUnboundPins[] = {
    {0}, {4}, {5, 0, false, toInt(PinDirection::Out)}, {6}, {8}, {1}, {2}, {3}, {7}, {9}, {-1}};
constexpr ModuleDeclaration kUnbound{kUnboundPins, kDatatypeCount};
constexpr PinDeclaration kBoundPins[] = {{0, 0, true}, {4, 0, true}, {5, 0, true}, {6, 0, true},
                                         {8, 0, true}, {1, 0, true}, {2, 0, true}, {3, 0, true},
                                         {7, 0, true}, {9, 0, true}, {-1, 0, true}};
constexpr ModuleDeclaration kBound{kBoundPins, kDatatypeCount};

TEST(PinStorage, UnboundPinsGetFrameStorageByDatatype) {
    auto library = probe::library<&kUnbound>();
    host::Host h(*library);
    h.trace().clear();
    h.open();
    const int32_t audioPin = 2;
    ASSERT_NE(h.buffer(audioPin), nullptr);

    for (int32_t p = 0; p < kDatatypeCount; ++p) {
        const SEPin* pin = probe::pinRecord(h, p);
        ASSERT_NE(pin, nullptr);
        SCOPED_TRACE("datatype " + std::to_string(kDatatypes[p]));
        EXPECT_EQ(pin->datatype, kDatatypes[p]);
        EXPECT_EQ(pin->status, toInt(PinStatus::Idle));
        switch (kDatatypes[p]) {
        case 0: // Choice: a 16-bit 0
            ASSERT_EQ(pin->variable, &pin->storage);
            EXPECT_EQ(*static_cast<const int16_t*>(pin->variable), 0);
            break;
        case 4: // Byte
            ASSERT_EQ(pin->variable, &pin->storage);
            EXPECT_EQ(*static_cast<const uint8_t*>(pin->variable), 0);
            break;
        case 5: // Audio: the block the host answers for this pin
            ASSERT_EQ(pin->variable, &pin->storage);
            EXPECT_EQ(*static_cast<float* const*>(pin->variable), h.buffer(audioPin));
            break;
        case 6: // Float
            ASSERT_EQ(pin->variable, &pin->storage);
            EXPECT_EQ(*static_cast<const float*>(pin->variable), 0.0f);
            break;
        case 8: // Int
            ASSERT_EQ(pin->variable, &pin->storage);
            EXPECT_EQ(*static_cast<const int32_t*>(pin->variable), 0);
            break;
        default: // no storage for any other datatype
            EXPECT_EQ(pin->variable, nullptr);
        }
    }
    const auto requests = h.trace().only(HostRequest::GetPinBuffer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].index, audioPin);
}

TEST(PinStorage, BoundPinsUseTheModuleVariableWhateverTheDatatype) {
    auto library = probe::library<&kBound>();
    host::Host h(*library);
    h.trace().clear();
    h.open();
    probe::ProbeModule& m = probe::module(h);
    for (int32_t p = 0; p < kDatatypeCount; ++p) {
        const SEPin* pin = probe::pinRecord(h, p);
        ASSERT_NE(pin, nullptr);
        SCOPED_TRACE("datatype " + std::to_string(kDatatypes[p]));
        EXPECT_EQ(pin->variable, m.slot(p));
        EXPECT_EQ(pin->storage.word, 0u);
        EXPECT_EQ(pin->status, toInt(PinStatus::Idle));
        EXPECT_EQ(pin->datatype, kDatatypes[p]);
    }
    EXPECT_EQ(h.trace().count(HostRequest::GetPinBuffer), 0u) << "a bound Audio pin asks for no buffer";
}

// A second Open replaces the table with a fresh one; one that gets no new
// table keeps the first one as it was. The sanitizer build shows any use of
// a released table and any table that is never released.
TEST(PinTableReopen, ReplacesOrKeepsTheTable) {
    auto library = probe::library<&kFour>();
    host::HostOptions options;
    options.pinCount = 3;
    host::Host h(*library, options);
    probe::ProbeModule& m = probe::module(h);
    h.open();
    const SEPin* first = m.pinTable().records;
    ASSERT_NE(first, nullptr);
    h.sendStatus(1, toInt(PinStatus::Streaming));

    // A larger table: every record fresh, the descriptions bound again.
    h.setPinCountAnswer(6);
    m.clearLog();
    h.dispatch(toInt(DispatchOpcode::Open));
    EXPECT_EQ(m.describeCalls, (std::vector<int32_t>{0, 1, 2, 3, 4, 3}));
    const se::PinTable& table = m.pinTable();
    ASSERT_NE(table.records, nullptr);
    ASSERT_EQ(table.count, 6);
    for (int32_t p = 0; p < 6; ++p) {
        EXPECT_EQ(table.records[p].variable, p < 4 ? m.slot(p) : nullptr) << "record " << p;
        EXPECT_EQ(table.records[p].status, toInt(PinStatus::Idle)) << "record " << p;
    }
    m.clearLog();
    h.sendStatus(5, toInt(PinStatus::Streaming));
    EXPECT_EQ(m.log, (std::vector<std::string>{"onPinStatusChange(5) status 2"}));
    const SEPin* second = table.records;

    // No table to be had: the one in place stays, untouched, for every pin.
    for (int32_t refused : {0, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE("pin count " + std::to_string(refused));
        h.setPinCountAnswer(refused);
        m.clearLog();
        h.dispatch(toInt(DispatchOpcode::Open));
        EXPECT_EQ(m.describeCalls, (std::vector<int32_t>{0, -1}));
        ASSERT_EQ(m.pinTable().records, second);
        ASSERT_EQ(m.pinTable().count, 6);
        EXPECT_EQ(m.pinTable().records[5].status, toInt(PinStatus::Streaming));
        EXPECT_EQ(m.pinTable().records[2].variable, m.slot(2));
        m.clearLog();
        h.sendStatus(5, toInt(PinStatus::Changed));
        h.sendStatus(5, toInt(PinStatus::Streaming));
        EXPECT_EQ(m.log.size(), 2u);
    }
    h.close();
}

} // namespace
