// The sequencer's sixty-one pin descriptions as the host reads them, their
// binding to the instance, and instances living side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host/driver.h"

namespace {

std::unique_ptr<host::ModuleLibrary> loadModule() { return host::ModuleLibrary::load(host::defaultModulePath()); }

constexpr int32_t kIn = toInt(PinDirection::In);
constexpr int32_t kOut = toInt(PinDirection::Out);
constexpr int32_t kAudio = toInt(PinDatatype::Audio);
constexpr int32_t kChoice = toInt(PinDatatype::Choice);

// A choice pin's default is an index into its list, not the text of an item. Divider's default "7"
// therefore selects the eighth entry, "1", and Length's default "15" selects "16".
const char* const kDividers = "1/8,1/7,1/6,1/5,1/4,1/3,1/2,1,2,3,4,5,6,7,8";
const char* const kDirections = "Forward,Backward,Random";
const char* const kSteps = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
const char* const kStepModes = "In->Out,StepOut->Out";
const char* const kLengths = "1,2,3,4,5,6,7,8";
const char* const kLengthModes = "Freerun,Fixed";

// A null text states that the module must leave that field of the description unwritten, which is
// different from writing a null pointer into it.
struct ExpectedPin {
    std::string name;
    int32_t direction;
    int32_t datatype;
    const char* defaultText; // null: left as it was
    const char* listText;    // null: left as it was
};

// The place in this vector is the pin index, so the order matters as much as the contents: nine
// pins at 0 to 8, the step pairs at 9 to 40, three single pins at 41 to 43, the step lengths at 44
// to 59 and the length mode at 60.
std::vector<ExpectedPin> expectedPins() {
    std::vector<ExpectedPin> pins = {
        {"Clock", kIn, kAudio, "0", nullptr},          {"Divider", kIn, kChoice, "7", kDividers},
        {"Direction", kIn, kChoice, "0", kDirections}, {"Length", kIn, kChoice, "15", kSteps},
        {"Step mode", kIn, kChoice, "0", kStepModes},  {"Reset", kIn, kAudio, "0", nullptr},
        {"Level Adj", kIn, kAudio, "10", nullptr},     {"Output", kOut, kAudio, nullptr, nullptr},
        {"Position", kOut, kAudio, nullptr, nullptr},
    };
    // In and Out alternate. Step 1 takes indices 9 and 10, step 16 takes 39 and 40.
    for (int step = 1; step <= 16; ++step) {
        pins.push_back({"In" + std::to_string(step), kIn, kAudio, "5", nullptr});
        pins.push_back({"Out" + std::to_string(step), kOut, kAudio, nullptr, nullptr});
    }
    pins.push_back({"StepOut", kIn, kAudio, "5", nullptr});
    pins.push_back({"Manual pos", kIn, kChoice, "0", kSteps});
    // The second pin named "Position": this one is a choice, the one at index 8 is audio. A lookup
    // by name and direction alone cannot tell them apart.
    pins.push_back({"Position", kOut, kChoice, "0", kSteps});
    for (int step = 1; step <= 16; ++step)
        pins.push_back({"Length" + std::to_string(step), kIn, kChoice, "0", kLengths});
    pins.push_back({"LengthMode", kIn, kChoice, "0", kLengthModes});
    return pins;
}

// Fills every byte, so that a field the module did not write can be recognised by its unchanged
// pattern. The pointer fields then hold no usable address and must not be followed until they are
// known to have changed.
PinDescription patterned() {
    PinDescription d;
    std::memset(&d, 0xEE, sizeof d);
    return d;
}

// Works on a bare instance without the headless host or a callback, so the descriptions come
// straight from dispatch. The library is declared before the record because the record is made
// from it, and because it then outlives TearDown, which still calls into it.
struct Descriptions : ::testing::Test {
    std::unique_ptr<host::ModuleLibrary> library = loadModule();
    InstanceRecord* record = library->makeModule(0, 1, nullptr, 0);

    void SetUp() override { ASSERT_NE(record, nullptr); }
    // GoogleTest runs this even when SetUp has failed, hence the null check. Close ends the
    // instance, so the record must not be used afterwards.
    void TearDown() override {
        if (record != nullptr) record->dispatch(record, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    }
    int describe(int index, PinDescription* d) {
        return record->dispatch(record, toInt(DispatchOpcode::DescribePin), index, 0, d, 0.0f);
    }
};

TEST_F(Descriptions, SixtyOnePinsAsDeclared) {
    const std::vector<ExpectedPin> expected = expectedPins();
    ASSERT_EQ(expected.size(), 61u);
    const PinDescription blank = patterned();
    for (int index = 0; index < 61; ++index) {
        const ExpectedPin& e = expected[index];
        SCOPED_TRACE("pin " + std::to_string(index) + " " + e.name);
        PinDescription d = patterned();
        // This and the pointer checks below are assertions that end the test, because going on
        // would read text through a pattern that is no address.
        ASSERT_EQ(describe(index, &d), 1);
        EXPECT_NE(d.variable, blank.variable);
        EXPECT_NE(d.variable, nullptr);
        EXPECT_EQ(d.direction, e.direction);
        EXPECT_EQ(d.datatype, e.datatype);
        ASSERT_NE(d.name, blank.name);
        EXPECT_EQ(std::string(d.name), e.name);
        if (e.defaultText != nullptr) {
            ASSERT_NE(d.defaultText, blank.defaultText);
            EXPECT_STREQ(d.defaultText, e.defaultText);
        } else {
            // Compares the pointers themselves, as an untouched field holds only the pattern and
            // cannot be read as text.
            EXPECT_EQ(d.defaultText, blank.defaultText) << "defaultText was written";
        }
        if (e.listText != nullptr) {
            ASSERT_NE(d.listText, blank.listText);
            EXPECT_STREQ(d.listText, e.listText);
        } else {
            EXPECT_EQ(d.listText, blank.listText) << "listText was written";
        }
        // Neither flags nor reserved is written for any of the sixty-one pins, so a host has to
        // initialise them itself.
        EXPECT_EQ(d.flags, blank.flags) << "flags were written";
        EXPECT_EQ(d.reserved, blank.reserved) << "reserved was written";
    }
}

TEST_F(Descriptions, OtherIndicesAreRefusedWithoutWriting) {
    const PinDescription blank = patterned();
    // 61 and -1 lie just outside the valid range on either side; the extreme values would expose
    // an index computation that overflows before the range is checked.
    for (int index : {-1, 61, 62, 1000, INT_MIN, INT_MAX}) {
        PinDescription d = patterned();
        EXPECT_EQ(describe(index, &d), 0) << index;
        EXPECT_EQ(std::memcmp(&d, &blank, sizeof d), 0) << "description " << index << " was written";
    }
}

// Every pin names its own variable in the instance: none shares a byte with
// another, each is aligned for what it carries, and all lie inside the
// object behind its record.
TEST_F(Descriptions, EveryPinHasItsOwnVariableInsideTheObject) {
    struct Variable {
        uintptr_t at;
        uintptr_t width;
        int pin;
    };
    std::vector<Variable> variables;
    for (int index = 0; index < 61; ++index) {
        PinDescription d;
        std::memset(&d, 0, sizeof d);
        ASSERT_EQ(describe(index, &d), 1);
        // An audio pin's variable is a pointer to its samples, a choice pin's is a 16-bit index.
        // The width also serves as the required alignment below.
        const uintptr_t width = d.datatype == kAudio ? sizeof(float*) : sizeof(int16_t);
        variables.push_back({reinterpret_cast<uintptr_t>(d.variable), width, index});
    }
    const uintptr_t object = reinterpret_cast<uintptr_t>(record->object);
    const uintptr_t recordEnd = reinterpret_cast<uintptr_t>(record) + sizeof(InstanceRecord);
    // In address order it is enough to compare each variable with its successor: if no neighbours
    // overlap, no two variables do.
    std::sort(variables.begin(), variables.end(), [](const Variable& a, const Variable& b) { return a.at < b.at; });
    for (size_t i = 0; i < variables.size(); ++i) {
        const Variable& v = variables[i];
        SCOPED_TRACE("pin " + std::to_string(v.pin));
        EXPECT_EQ(v.at % v.width, 0u) << "misaligned";
        // The record lies inside the object in front of the pin variables. A variable that began
        // before recordEnd would let a pin value overwrite the record's own fields.
        EXPECT_GE(v.at, recordEnd) << "inside the record or before it";
        // 4096 bytes is a generous limit, not the object's size, which the test does not know. It
        // catches an address that is plainly elsewhere.
        EXPECT_LT(v.at + v.width, object + 4096) << "far beyond the object";
        if (i + 1 < variables.size()) {
            EXPECT_LE(v.at + v.width, variables[i + 1].at) << "overlaps pin " << variables[i + 1].pin;
        }
    }
}

// Two instances share no state: what one is told and what it writes leaves
// the other as it was.
TEST(Instances, TwoLiveSideBySide) {
    auto library = loadModule();
    host::HostOptions options;
    options.blockSize = 32;
    host::Host a(*library, options);
    host::Host b(*library, options);
    ASSERT_NE(a.record(), b.record());
    ASSERT_NE(a.record()->object, b.record()->object);
    a.open();
    b.open();
    const int32_t position = a.pinIndex("Position", PinDirection::Out);
    // Written as a number because the lookup above is used for the audio pin of the same name.
    const int32_t positionChoice = 43; // the second pin of that name
    const int32_t out1 = a.pinIndex("Out1");
    const int32_t out6 = a.pinIndex("Out6");
    // Opening makes requests of its own; they are dropped here so that the traces hold only what
    // follows.
    a.trace().clear();
    b.trace().clear();

    // The change acts without a process call. The two values of 0.5 below have different sources:
    // Position shows step index 5 as 0.5, while Out6 carries In6's default of 5 V (0.5) times
    // Level Adj's 10 V (1.0).
    a.change(a.pinIndex("Manual pos"), 5); // step 6 at once
    EXPECT_EQ(a.choice(positionChoice), 5);
    EXPECT_EQ(a.buffer(position)[0], 0.5f);
    EXPECT_EQ(a.buffer(out6)[0], 0.5f);
    EXPECT_FALSE(a.trace().reportedPins().empty());
    EXPECT_EQ(b.choice(positionChoice), 0);
    EXPECT_EQ(b.buffer(position)[0], 0.0f);
    EXPECT_EQ(b.buffer(out6)[0], 0.0f);
    EXPECT_EQ(b.trace().size(), 0u) << "b was asked nothing";

    a.trace().clear();
    // The clock was last seen at 0.0, so a block held at 1.0 throughout contains exactly one
    // rising edge, at sample 0. That first step event starts the pattern at step 1, which is why
    // Out1 is checked.
    b.fill(b.pinIndex("Clock"), 1.0f); // an edge at b's first sample
    b.processBlock();
    EXPECT_EQ(b.buffer(out1)[0], 0.5f);
    EXPECT_FALSE(b.trace().reportedPins().empty());
    EXPECT_EQ(a.trace().size(), 0u) << "a was asked nothing";
    EXPECT_EQ(a.buffer(out1)[0], 0.0f);
    EXPECT_EQ(a.choice(positionChoice), 5);

    // Close answers 1 and ends instance a. Only b is processed from here on.
    EXPECT_EQ(a.dispatch(toInt(DispatchOpcode::Close)), 1);
    EXPECT_FALSE(a.alive());
    b.fill(b.pinIndex("Clock"), 0.0f);
    b.processBlock(); // b goes on after a is gone
    EXPECT_EQ(b.dispatch(toInt(DispatchOpcode::Close)), 1);
}

// A host may keep more pins than the sixty-one described: the extra records
// are not set up, and events for them change nothing the host can see.
TEST(PinCount, PinsBeyondTheDescriptionsStayInert) {
    auto library = loadModule();
    host::HostOptions options;
    options.blockSize = 32;
    options.pinCount = 64;
    host::Host h(*library, options);
    // Cleared before Open, so the two requests counted below are all that Open makes, even with
    // three pins more than the module describes.
    h.trace().clear();
    h.open();
    ASSERT_EQ(h.trace().size(), 2u);
    EXPECT_EQ(h.trace().count(HostRequest::GetPinCount), 1u);
    EXPECT_EQ(h.trace().count(HostRequest::ProcessFunctionChanged), 1u);

    // Both kinds of status are sent, since a streaming pin and a single change could take
    // different paths. Neither may make the module report a pin or ask for a buffer.
    for (int32_t extra : {61, 62, 63}) {
        h.sendStatus(extra, toInt(PinStatus::Streaming));
        h.sendStatus(extra, toInt(PinStatus::Changed));
    }
    EXPECT_TRUE(h.trace().reportedPins().empty());
    EXPECT_EQ(h.trace().count(HostRequest::GetPinBuffer), 0u);

    h.fill(h.pinIndex("Clock"), 1.0f);
    h.processBlock();
    EXPECT_EQ(h.buffer(h.pinIndex("Out1"))[0], 0.5f);
    // The order is part of the check: Out1 (10) is reported before Output (7). The extra pins have
    // not disturbed the normal first step.
    EXPECT_EQ(h.trace().reportedPins(), (std::vector<int32_t>{10, 7}));
}

} // namespace
