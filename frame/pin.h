// SEPin, the record of one pin, and the pin table that binds each declared
// pin to its storage.
#pragma once

#include "frame/records.h"

class SEModule_base;

// One pin of an instance: where its value lives, who owns it, its index and
// the last status that the host reported for it.
class SEPin {
public:
    SEPin() noexcept = default;
    virtual ~SEPin() = default;
    SEPin(const SEPin&) = delete;
    SEPin& operator=(const SEPin&) = delete;

    // Sets the record up from a description. A pin without a module variable
    // gets storage inside the record as its datatype needs; an Audio pin asks
    // the host for its buffer. [dispatch: Open]
    void initPin(void* variable, SEModule_base* module, int32_t index, int32_t datatype) noexcept;

    // Gives a record the walk did not reach an inert state: owner and index
    // set, no variable, Idle. [dispatch: Open]
    void initInert(SEModule_base* module, int32_t index) noexcept;

    // The sample of an Audio input at the current sample clock. Asks the host
    // for the buffer's start clock, then for the current clock, and takes
    // their wrapping 32-bit difference. A position outside the current block
    // (the samples that every buffer given since Open holds) is held to its
    // nearest end, and a pin without a buffer reads 0.0. [any host entry]
    float currentSample() const noexcept;

    void* variable = nullptr;
    SEModule_base* module = nullptr;
    int32_t index = 0;
    int32_t status = toInt(PinStatus::Idle);
    int32_t datatype = 0;
    union Storage {
        int16_t choice;
        uint8_t byte;
        float* audio;
        float real;
        int32_t integer;
        uint32_t word;
    } storage{};
};

static_assert(sizeof(SEPin::Storage) == 4 || sizeof(void*) != 4, "pin storage is 4 bytes");

namespace se {

// The pin table: `count` records, record p for pin p. Owned by the module.
struct PinTable {
    SEPin* records = nullptr;
    int32_t count = 0;

    SEPin* find(int32_t index) const noexcept {
        return (records != nullptr && index >= 0 && index < count) ? &records[index] : nullptr;
    }
};

} // namespace se
