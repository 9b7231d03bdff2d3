// A host that stores no block for Clock or Reset: the input reads as 0.0
// throughout, so it makes no edge, and the other input still works.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/loader.h"
#include "harness/pins.h"

namespace {

namespace pin = support::pin;

constexpr int kBlock = 64;
constexpr int kPins = pin::Count;

// The requests this test answers: the pin count and a clock of 0.
int SE_CALL answer(InstanceRecord*, int opcode, int, int, void*, float) {
    return opcode == toInt(HostRequest::GetPinCount) ? kPins : 0;
}

struct BareInstance {
    explicit BareInstance(const host::ModuleLibrary& library)
        : record(library.makeModule(0, 1, &answer, 0)), blocks(kPins, std::vector<float>(kBlock, 0.0f)) {
        // Every audio pin gets a block, except the one the test leaves unconnected.
        for (int p = 0; p < kPins; ++p) {
            PinDescription d;
            std::memset(&d, 0, sizeof d);
            record->dispatch(record, toInt(DispatchOpcode::DescribePin), p, 0, &d, 0.0f);
            variables.push_back(d.variable);
            if (d.datatype == toInt(PinDatatype::Audio)) {
                float* block = blocks[p].data();
                std::memcpy(d.variable, &block, sizeof block);
            }
        }
        record->dispatch(record, toInt(DispatchOpcode::SetBlockSize), 0, kBlock, nullptr, 0.0f);
        record->dispatch(record, toInt(DispatchOpcode::Open), 0, 0, nullptr, 0.0f);
    }
    ~BareInstance() { record->dispatch(record, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f); }

    void disconnect(int pin) {
        float* none = nullptr;
        std::memcpy(variables[pin], &none, sizeof none);
    }
    void process(int count) { record->process(record->object, 0, count); }

    InstanceRecord* record;
    std::vector<std::vector<float>> blocks;
    std::vector<void*> variables;
};

} // namespace

TEST(UnconnectedInput, MissingResetBlockLeavesTheClockWorking) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    BareInstance instance(*library);
    instance.disconnect(pin::Reset);
    instance.blocks[pin::in(0)][0] = 0.5f;
    instance.blocks[pin::Clock][10] = 1.0f; // one edge
    for (float& s : instance.blocks[pin::LevelAdj]) s = 1.0f;
    for (float& s : instance.blocks[pin::out(0)]) s = -1.0f;
    instance.process(kBlock);
    // The first edge restarts the pattern: Out1 carries Level Adj x In1.
    for (float s : instance.blocks[pin::out(0)]) ASSERT_EQ(s, 0.5f);
}

TEST(UnconnectedInput, MissingClockBlockMakesNoEdge) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    BareInstance instance(*library);
    instance.disconnect(pin::Clock);
    instance.blocks[pin::Reset][3] = 1.0f;
    for (float& s : instance.blocks[pin::out(0)]) s = -1.0f;
    for (int call = 0; call < 3; ++call) instance.process(kBlock);
    for (float s : instance.blocks[pin::out(0)]) ASSERT_EQ(s, -1.0f);
}
