/*
 * Implements a test module whose calls leave evidence in members that a test reads afterwards.
 * describePin builds a pin description from the declaration's entry, a fixed name and, for a bound
 * pin, the address of a slot inside the object. open, setSampleRate and setBlockSize log before
 * running the base version, so their line precedes any that the base call causes. The declaration
 * is kept by pointer and must outlive the module.
 */
#include "probe_module.h"

#include <cstring>

namespace probe {

namespace {

const char* const kPinNames[kSlots] = {"P0", "P1", "P2",  "P3",  "P4",  "P5",  "P6",  "P7",
                                       "P8", "P9", "P10", "P11", "P12", "P13", "P14", "P15"};

// Array order gives the operation indices, and offerOperations passes the length as a literal 2,
// so both change together. The casts to the base's member type hold only when invoked on a
// ProbeModule.
const SEModule_base::Operation kOperations[] = {
    static_cast<SEModule_base::Operation>(&ProbeModule::operationA),
    static_cast<SEModule_base::Operation>(&ProbeModule::operationB),
};

// Compares raw bytes, so padding counts too: a record passes only if its whole storage was zeroed.
bool allZero(const PinDescription* d) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(d);
    for (size_t i = 0; i < sizeof *d; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

} // namespace

int SE_CALL probeProperties(int index, ModuleInfoRecord* info) {
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "probe";
    info->name = "probe";
    info->about = "";
    info->flags = 0;
    return 1;
}

ProbeModule::ProbeModule(HostCallback callback, int hostData, const ModuleDeclaration* declaration) noexcept
    : SEModule_base(callback, hostData), declaration_(declaration) {}

ProbeModule::~ProbeModule() {
    if (lifeWitness != nullptr) *lifeWitness += "destroyed;";
}

bool ProbeModule::describePin(int index, PinDescription* out) noexcept {
    describeCalls.push_back(index);
    // The index is already recorded here, so refused calls show up in describeCalls too. kSlots
    // bounds both the names and the slots: with a count of 20, index 16 is still refused.
    if (index < 0 || index >= declaration_->count || index >= kSlots) return false;
    // Must come before the writes below, which would make the record non-zero.
    if (!allZero(out)) ++dirtyDescriptions;
    const PinDeclaration& pin = declaration_->pins[index];
    out->variable = pin.bound ? slot(index) : nullptr;
    out->direction = pin.direction;
    out->datatype = pin.datatype;
    out->name = kPinNames[index];
    out->flags = pin.flags;
    return true;
}

void ProbeModule::open() noexcept {
    log.push_back("open");
    SEModule_base::open();
}

void ProbeModule::close() noexcept {
    log.push_back("close");
    if (lifeWitness != nullptr) *lifeWitness += "close;";
}

void ProbeModule::onPinStatusChange(SEPin* pin) noexcept {
    log.push_back("onPinStatusChange(" + std::to_string(pin->index) + ") status " + std::to_string(pin->status));
}

void ProbeModule::setSampleRate(float rate) noexcept {
    log.push_back("setSampleRate");
    SEModule_base::setSampleRate(rate);
}

void ProbeModule::setBlockSize(int size) noexcept {
    log.push_back("setBlockSize(" + std::to_string(size) + ")");
    SEModule_base::setBlockSize(size);
}

void ProbeModule::onNotify() noexcept { log.push_back("onNotify"); }

void ProbeModule::onNotifyCount(int index) noexcept { log.push_back("onNotifyCount(" + std::to_string(index) + ")"); }

void ProbeModule::onShortEvent(int clock, int value, uint16_t value2) noexcept {
    log.push_back("onShortEvent(" + std::to_string(clock) + ", " + std::to_string(value) + ", " +
                  std::to_string(value2) + ")");
}

void ProbeModule::onNotifyValue(int value, int index, void* ptr) noexcept {
    // Logs whether the pointer is slot 0's address, since a raw address would vary between runs.
    log.push_back("onNotifyValue(" + std::to_string(value) + ", " + std::to_string(index) + ", " +
                  (ptr == slot(0) ? "slot0" : "other") + ")");
}

void ProbeModule::offerOperations() noexcept { setOperations(kOperations, 2); }

void SE_CALL ProbeModule::sampleFirstPin(SEModule_base* object, int, int) {
    ProbeModule* self = static_cast<ProbeModule*>(object);
    const SEPin* pin = self->pinTable().find(0);
    // -2 means pin 0 was not found; the initial -1 means no call has happened yet.
    self->lastSample = pin != nullptr ? pin->currentSample() : -2.0f;
}

} // namespace probe
