// The library's two exports and the record of a new instance, as a host sees
// them through the built library.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "host/driver.h"
#include "pelorin_version.h"

namespace {

std::unique_ptr<host::ModuleLibrary> loadModule() { return host::ModuleLibrary::load(host::defaultModulePath()); }

constexpr unsigned char kPattern = 0xA5;

ModuleInfoRecord patterned() {
    ModuleInfoRecord info;
    std::memset(&info, kPattern, sizeof info);
    return info;
}

TEST(ModuleProperties, OtherIndicesWriteOnlyTheVersion) {
    auto library = loadModule();
    for (int index : {1, 2, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("index " + std::to_string(index));
        ModuleInfoRecord info = patterned();
        ModuleInfoRecord expected = patterned();
        expected.version = PELORIN_VERSION;
        EXPECT_EQ(library->getModuleProperties(index, &info), 0);
        EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0) << "only version may change";
    }
}

TEST(ModuleProperties, IndexZeroIsThePelorin) {
    auto library = loadModule();
    ModuleInfoRecord info = patterned();
    const int32_t untouched = info.unused16;
    ASSERT_EQ(library->getModuleProperties(0, &info), 1);
    ASSERT_NE(info.identifier, nullptr);
    EXPECT_STREQ(info.identifier, "zq:Pelorin4");
    EXPECT_EQ(info.name, info.identifier) << "name is the same text";
    ASSERT_NE(info.about, nullptr);
    EXPECT_STREQ(info.about, "");
    EXPECT_EQ(info.flags, 64);
    EXPECT_EQ(info.unused16, untouched);
    EXPECT_EQ(info.version, PELORIN_VERSION);

    // The texts are static: a second call hands out the same addresses.
    ModuleInfoRecord again = patterned();
    library->getModuleProperties(0, &again);
    EXPECT_EQ(again.identifier, info.identifier);
    EXPECT_EQ(again.about, info.about);
}

int SE_CALL callbackThatMustNotRun(InstanceRecord*, int opcode, int, int, void*, float) {
    ADD_FAILURE() << "makeModule made request " << opcode;
    return 0;
}

TEST(MakeModule, RefusesOtherIndicesAndTypes) {
    auto library = loadModule();
    const int refused[][2] = {{0, 2}, {1, 1}, {-1, 1}, {0, 0}, {0, -1}, {1, 2}, {INT_MIN, 1}, {0, INT_MAX}};
    for (const auto& c : refused)
        EXPECT_EQ(library->makeModule(c[0], c[1], &callbackThatMustNotRun, 7), nullptr)
            << "makeModule(" << c[0] << ", " << c[1] << ")";
}

TEST(MakeModule, ANewRecordHoldsItsConstants) {
    auto library = loadModule();
    InstanceRecord* record = library->makeModule(0, 1, &callbackThatMustNotRun, 0x1234);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x5345507Bu);
    EXPECT_EQ(std::memcmp(&record->magic, "{PES", 4), 0);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->hostData, 0x1234);
    ASSERT_NE(record->object, nullptr);
    // The record lies inside the object it names.
    const char* object = reinterpret_cast<const char*>(record->object);
    const char* inside = reinterpret_cast<const char*>(record);
    EXPECT_GT(inside, object);
    EXPECT_LT(inside, object + 256);
    EXPECT_EQ(record->reserved16, 0);
    EXPECT_NE(record->dispatch, nullptr);
    EXPECT_NE(record->process, nullptr);
    EXPECT_NE(record->event, nullptr);
    for (int32_t word : record->reserved32) EXPECT_EQ(word, 0);
    EXPECT_EQ(record->sampleRate, 44100.0f);
    EXPECT_EQ(record->blockSize, 1024);

    // Every instance starts with the same idle process function.
    InstanceRecord* second = library->makeModule(0, 1, nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, record);
    EXPECT_EQ(second->process, record->process);
    EXPECT_EQ(second->dispatch(second, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(record->dispatch(record, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f), 1);
}

TEST(MakeModule, OpenInstallsAnotherProcessFunctionAndTellsTheHost) {
    auto library = loadModule();
    host::HostOptions options;
    options.blockSize = 256;
    options.sampleRate = 48000.0f;
    host::Host h(*library, options);
    const ProcessFunction before = h.record()->process;
    h.trace().clear();
    h.open();
    EXPECT_NE(h.record()->process, before);
    EXPECT_EQ(h.installedProcess(), h.record()->process);
    EXPECT_EQ(h.record()->blockSize, 256);
    EXPECT_EQ(h.record()->sampleRate, 48000.0f);

    // All sixty-one pins are bound to the module's variables: Open asks for
    // the pin count, then reports the new process function, and nothing else.
    const auto& requests = h.trace().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].is(HostRequest::GetPinCount));
    EXPECT_TRUE(requests[1].is(HostRequest::ProcessFunctionChanged));
    for (const host::Request& r : requests) {
        EXPECT_EQ(r.index, 0);
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.ptr, 0);
        EXPECT_EQ(r.opt, 0.0f);
    }
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::Open)), 0);
}

// An instance made without a callback skips every request and still works:
// its buffers are written just the same.
TEST(MakeModule, WithoutACallbackEveryRequestIsSkipped) {
    auto library = loadModule();
    host::HostOptions options;
    options.withCallback = false;
    options.blockSize = 64;
    host::Host h(*library, options);
    h.open();
    EXPECT_NE(h.dispatch(toInt(DispatchOpcode::GetProcessFunctionInfo)), 0);
    h.dispatch(toInt(DispatchOpcode::NotifyCount), 2);
    h.change(h.pinIndex("Divider"), 8);
    h.change(h.pinIndex("Manual pos"), 3);
    h.sendStatus(h.pinIndex("Clock"), toInt(PinStatus::Streaming));
    h.sendEvent(toInt(HostEventType::ShortEvent), 1, 2, 3);
    h.sendEvent(toInt(HostEventType::RunOperation), 0, 0, 0);
    h.sendEvent(99, 1, 1, 1);

    const int32_t clock = h.pinIndex("Clock");
    const int32_t out1 = h.pinIndex("Out1");
    const int32_t output = h.pinIndex("Output");
    float* clockBlock = h.buffer(clock);
    for (int32_t i = 32; i < 64; ++i) clockBlock[i] = 1.0f; // one rising edge at sample 32
    // The host was never told of the new process function, so it calls the
    // one the record holds now.
    InstanceRecord* record = h.record();
    ASSERT_NE(record->process, h.installedProcess());
    record->process(record->object, 0, 64);

    // The first edge restarts the pattern: step 1 and Output carry In1
    // (5 V, 0.5) times Level Adj (10 V, 1.0) over the whole block.
    for (int32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(h.buffer(out1)[i], 0.5f) << "Out1 sample " << i;
        ASSERT_EQ(h.buffer(output)[i], 0.5f) << "Output sample " << i;
    }
    EXPECT_EQ(h.trace().size(), 0u);
    EXPECT_EQ(h.sleepRequests(), 0);
}

// The shipped library answers the opcodes it does not know with 0 and asks
// nothing, and stores the rate and block size it is given unchecked.
TEST(Dispatch, TheShippedRecordAnswersAsDeclared) {
    auto library = loadModule();
    host::Host h(*library);
    h.open();
    h.trace().clear();
    const InstanceRecord before = *h.record();
    for (int opcode : {4, 5, 7, 9, 10, 11, 14, 99, -1}) {
        PinDescription d;
        std::memset(&d, 0, sizeof d);
        EXPECT_EQ(h.dispatch(opcode, 1, 2, &d, 3.0f), 0) << "opcode " << opcode;
    }
    EXPECT_EQ(std::memcmp(&before, h.record(), sizeof before), 0);
    EXPECT_EQ(h.trace().size(), 0u);

    for (float rate : {0.0f, -1.0f, 192000.0f}) {
        EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::SetSampleRate), 0, 0, nullptr, rate), 0);
        EXPECT_EQ(h.record()->sampleRate, rate);
    }
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::SetBlockSize), 0, 333), 0);
    EXPECT_EQ(h.record()->blockSize, 333);
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::NotifyCount), 2), 0);
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::NotifyValue), 1, 2, nullptr), 0);
    EXPECT_EQ(h.trace().size(), 0u);
}

} // namespace
