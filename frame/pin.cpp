#include "frame/pin.h"

#include <cstring>
#include <new>

#include "frame/module_base.h"

void SEPin::initPin(void* variable_, SEModule_base* module_, int32_t index_, int32_t datatype_) noexcept {
    module = module_;
    index = index_;
    datatype = datatype_;
    variable = variable_;
    status = toInt(PinStatus::Idle);
    if (variable != nullptr) {
        storage.word = 0;
        return;
    }
    // The datatype is taken as unsigned, so a negative one has no storage.
    switch (static_cast<uint32_t>(datatype)) {
    case static_cast<uint32_t>(PinDatatype::Choice): storage.choice = 0; break;
    case static_cast<uint32_t>(PinDatatype::Byte): storage.byte = 0; break;
    case static_cast<uint32_t>(PinDatatype::Audio):
        storage.audio = reinterpret_cast<float*>(
            static_cast<intptr_t>(module->callHost(HostRequest::GetPinBuffer, index, 0, nullptr)));
        break;
    case static_cast<uint32_t>(PinDatatype::Float): storage.real = 0.0f; break;
    case static_cast<uint32_t>(PinDatatype::Int): storage.integer = 0; break;
    default: return; // no storage: the variable stays null
    }
    variable = &storage;
}

void SEPin::initInert(SEModule_base* module_, int32_t index_) noexcept {
    module = module_;
    index = index_;
    datatype = -1;
    variable = nullptr;
    status = toInt(PinStatus::Idle);
    storage.word = 0;
}

float SEPin::currentSample() const noexcept {
    const int32_t start = module->callHost(HostRequest::GetBufferStartClock, index, 0, nullptr);
    const int32_t now = module->sampleClock();
    if (variable == nullptr) return 0.0f;
    const float* block = *static_cast<float* const*>(variable);
    const int32_t blockSize = module->safeBlockSize();
    if (block == nullptr || blockSize <= 0) return 0.0f;
    // The sample clock wraps round after 2^31 samples, so the distance from
    // the buffer's start is taken in the same wrapping 32-bit arithmetic: a
    // block that starts at INT32_MAX holds the clock INT32_MIN at index 1.
    const int32_t at = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
    // The host calls with a clock inside the pin's current block; a clock
    // outside it reads the nearest end of the block instead of past it. The
    // block is the part every buffer the host gave holds, as for the output
    // fills.
    if (at < 0) return block[0];
    return block[at < blockSize ? at : blockSize - 1];
}

void SEModule_base::releasePinTable() noexcept {
    delete[] pins.records; // each record's destructor runs before the memory is freed
    pins = se::PinTable{};
}

// Builds the pin table from the module's descriptions. A second Open with a
// positive pin count releases the first table once the second is in place;
// if the second cannot be had, the first stays as it was and nothing is bound.
void SEModule_base::buildPinTable() noexcept {
    int32_t count = hostCallback ? callHost(HostRequest::GetPinCount, 0, 0, nullptr) : 0;
    if (count > 0) {
        SEPin* table = nullptr;
        if (static_cast<uint32_t>(count) <= PTRDIFF_MAX / sizeof(SEPin))
            table = new (std::nothrow) SEPin[static_cast<size_t>(count)];
        if (table == nullptr) {
            count = 0;
        } else {
            releasePinTable();
            pins.records = table;
            pins.count = count;
            for (int32_t p = 0; p < count; ++p) table[p].initInert(this, p);
        }
    }

    auto skipsRecord = [](const PinDescription& d) {
        return (d.flags & NoRecord) != 0 && (d.flags & ForceRecord) == 0;
    };

    PinDescription description;
    int32_t p = 0;
    int32_t k = 0;
    std::memset(&description, 0, sizeof description);
    bool answered = describePin(0, &description);
    while (answered && p < count) {
        if (!skipsRecord(description)) {
            pins.records[p].initPin(description.variable, this, p, description.datatype);
            ++p;
        }
        std::memset(&description, 0, sizeof description);
        ++k;
        answered = describePin(k, &description);
    }

    // Re-read the last description: with RepeatLast it stands for every
    // further pin, which takes its datatype but never its module variable.
    std::memset(&description, 0, sizeof description);
    describePin(k - 1, &description);
    if (skipsRecord(description) || (description.flags & RepeatLast) == 0 || p >= count) return;
    for (; p < count; ++p) pins.records[p].initPin(nullptr, this, p, description.datatype);
}
