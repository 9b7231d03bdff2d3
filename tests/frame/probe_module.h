// A small module class for the frame's own tests. Its pins come from a
// constant table given at creation, and every virtual operation it overrides
// writes one line into its log, so a test can see which operations the
// frame ran, in which order and with which arguments.
//
// An instance is made the way the host makes one: through a makeModule entry
// (makeProbe<declaration>) handed to host::ModuleLibrary::fromFunctions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/module_base.h"
#include "host/driver.h"

namespace probe {

// One pin description. `bound`: the description names a variable of the
// module (one of its slots); otherwise the variable is left null.
struct PinDeclaration {
    int32_t datatype;
    int32_t flags = 0;
    bool bound = false;
    int32_t direction = toInt(PinDirection::In);
};

struct ModuleDeclaration {
    const PinDeclaration* pins;
    int32_t count;
};

constexpr int32_t kSlots = 16;

class ProbeModule final : public SEModule_base {
public:
    ProbeModule(HostCallback callback, int hostData, const ModuleDeclaration* declaration) noexcept;
    ~ProbeModule() override;

    bool describePin(int index, PinDescription* out) noexcept override;
    void open() noexcept override;
    void close() noexcept override;
    void onPinStatusChange(SEPin* pin) noexcept override;
    void setSampleRate(float rate) noexcept override;
    void setBlockSize(int size) noexcept override;
    void onNotify() noexcept override;
    void onNotifyCount(int index) noexcept override;
    void onShortEvent(int clock, int value, uint16_t value2) noexcept override;
    void onNotifyValue(int value, int index, void* ptr) noexcept override;

    // The variable that a bound description of index k names.
    void* slot(int32_t k) noexcept { return &slots[k]; }

    // Offers the two operations below to RunOperation events, as indices 0 and 1.
    void offerOperations() noexcept;
    void operationA() { log.push_back("operationA"); }
    void operationB() { log.push_back("operationB"); }

    // Reads pin 0 with currentSample into `lastSample` at every process call.
    static void SE_CALL sampleFirstPin(SEModule_base* object, int offset, int count);

    // The describePin calls made since the last clearLog(), in order.
    std::vector<int32_t> describeCalls;
    // Descriptions that arrived with a byte that was not zero.
    int32_t dirtyDescriptions = 0;
    std::vector<std::string> log;
    // Written by close() and the destructor, which outlive the object's log.
    std::string* lifeWitness = nullptr;
    float lastSample = -1.0f;

    void clearLog() {
        describeCalls.clear();
        log.clear();
        dirtyDescriptions = 0;
    }

private:
    const ModuleDeclaration* declaration_;
    // Slots for bound pins: four bytes each, aligned for a pointer.
    union Slot {
        void* pointer;
        int32_t word;
        float real;
        int16_t choice;
    } slots[kSlots] = {};
};

template <const ModuleDeclaration* Declaration>
InstanceRecord* SE_CALL makeProbe(int index, int type, HostCallback callback, int hostData) {
    if (index != 0 || type != 1) return nullptr;
    return (new ProbeModule(callback, hostData, Declaration))->instanceRecord();
}

int SE_CALL probeProperties(int index, ModuleInfoRecord* info);

template <const ModuleDeclaration* Declaration>
std::unique_ptr<host::ModuleLibrary> library() {
    return host::ModuleLibrary::fromFunctions(&probeProperties, &makeProbe<Declaration>, "probe module");
}

// The module object behind a host's instance.
inline ProbeModule& module(host::Host& h) { return *static_cast<ProbeModule*>(h.record()->object); }

// The pin table record p of a host's instance, or null.
inline const SEPin* pinRecord(host::Host& h, int32_t p) { return module(h).pinTable().find(p); }

// A test with one opened probe instance, its log and trace cleared.
template <const ModuleDeclaration* Declaration>
struct OpenedProbe : ::testing::Test {
    std::unique_ptr<host::ModuleLibrary> library = probe::library<Declaration>();
    host::Host h{*library};
    ProbeModule& m = module(h);

    void SetUp() override {
        h.open();
        m.clearLog();
        h.trace().clear();
    }
    int32_t status(int32_t p) { return pinRecord(h, p)->status; }
};

} // namespace probe
