// The sequencer's pins, its creation and its opening state.
#include "sequencer/module.h"

#include <x86intrin.h>

#include "frame/records.h"
#include "sequencer/random.h"

namespace {

// One row of the pin table. The texts are string literals or the lists of choices.h, so the
// pointers describePin hands out stay valid while the library is loaded.
struct PinDeclaration {
    const char* name;
    PinDirection direction;
    PinDatatype datatype;
    const char* defaultText; // null: left unset
    const char* listText;    // null: left unset
};

constexpr PinDirection kIn = PinDirection::In;
constexpr PinDirection kOut = PinDirection::Out;
constexpr PinDatatype kAudio = PinDatatype::Audio;
constexpr PinDatatype kChoice = PinDatatype::Choice;

// The row number is the pin index: describePin looks a row up by it and pinVariable must agree, so
// a row moved here without its index would tie a name to another pin's variable. A row too many
// does not compile, but a missing one leaves a zeroed last row. A choice's default is an index and
// not a label: "7" for Divider selects the label "1", and "15" for Length selects "16".
constexpr PinDeclaration kPins[PinCount] = {
    {"Clock", kIn, kAudio, "0", nullptr},
    {"Divider", kIn, kChoice, "7", kDividerList},
    {"Direction", kIn, kChoice, "0", kDirectionList},
    {"Length", kIn, kChoice, "15", kStepList},
    {"Step mode", kIn, kChoice, "0", kStepModeList},
    {"Reset", kIn, kAudio, "0", nullptr},
    {"Level Adj", kIn, kAudio, "10", nullptr},
    {"Output", kOut, kAudio, nullptr, nullptr},
    {"Position", kOut, kAudio, nullptr, nullptr},
    {"In1", kIn, kAudio, "5", nullptr},
    {"Out1", kOut, kAudio, nullptr, nullptr},
    {"In2", kIn, kAudio, "5", nullptr},
    {"Out2", kOut, kAudio, nullptr, nullptr},
    {"In3", kIn, kAudio, "5", nullptr},
    {"Out3", kOut, kAudio, nullptr, nullptr},
    {"In4", kIn, kAudio, "5", nullptr},
    {"Out4", kOut, kAudio, nullptr, nullptr},
    {"In5", kIn, kAudio, "5", nullptr},
    {"Out5", kOut, kAudio, nullptr, nullptr},
    {"In6", kIn, kAudio, "5", nullptr},
    {"Out6", kOut, kAudio, nullptr, nullptr},
    {"In7", kIn, kAudio, "5", nullptr},
    {"Out7", kOut, kAudio, nullptr, nullptr},
    {"In8", kIn, kAudio, "5", nullptr},
    {"Out8", kOut, kAudio, nullptr, nullptr},
    {"In9", kIn, kAudio, "5", nullptr},
    {"Out9", kOut, kAudio, nullptr, nullptr},
    {"In10", kIn, kAudio, "5", nullptr},
    {"Out10", kOut, kAudio, nullptr, nullptr},
    {"In11", kIn, kAudio, "5", nullptr},
    {"Out11", kOut, kAudio, nullptr, nullptr},
    {"In12", kIn, kAudio, "5", nullptr},
    {"Out12", kOut, kAudio, nullptr, nullptr},
    {"In13", kIn, kAudio, "5", nullptr},
    {"Out13", kOut, kAudio, nullptr, nullptr},
    {"In14", kIn, kAudio, "5", nullptr},
    {"Out14", kOut, kAudio, nullptr, nullptr},
    {"In15", kIn, kAudio, "5", nullptr},
    {"Out15", kOut, kAudio, nullptr, nullptr},
    {"In16", kIn, kAudio, "5", nullptr},
    {"Out16", kOut, kAudio, nullptr, nullptr},
    {"StepOut", kIn, kAudio, "5", nullptr},
    {"Manual pos", kIn, kChoice, "0", kStepList},
    {"Position", kOut, kChoice, "0", kStepList},
    {"Length1", kIn, kChoice, "0", kStepLengthList},
    {"Length2", kIn, kChoice, "0", kStepLengthList},
    {"Length3", kIn, kChoice, "0", kStepLengthList},
    {"Length4", kIn, kChoice, "0", kStepLengthList},
    {"Length5", kIn, kChoice, "0", kStepLengthList},
    {"Length6", kIn, kChoice, "0", kStepLengthList},
    {"Length7", kIn, kChoice, "0", kStepLengthList},
    {"Length8", kIn, kChoice, "0", kStepLengthList},
    {"Length9", kIn, kChoice, "0", kStepLengthList},
    {"Length10", kIn, kChoice, "0", kStepLengthList},
    {"Length11", kIn, kChoice, "0", kStepLengthList},
    {"Length12", kIn, kChoice, "0", kStepLengthList},
    {"Length13", kIn, kChoice, "0", kStepLengthList},
    {"Length14", kIn, kChoice, "0", kStepLengthList},
    {"Length15", kIn, kChoice, "0", kStepLengthList},
    {"Length16", kIn, kChoice, "0", kStepLengthList},
    {"LengthMode", kIn, kChoice, "0", kLengthModeList},
};

} // namespace

Module::Module(HostCallback callback, int hostData) noexcept : SEModule_base(callback, hostData) {
    randomA = kRandomSeedA;
    // The low 32 bits of the processor's time stamp counter, so instances made at different
    // moments draw different Random orders although randomA starts the same.
    randomB = static_cast<uint32_t>(__rdtsc());
}

// Maps a pin index to the member that holds its value or block pointer. The index must already be
// in 0..PinCount-1, which describePin checks, because whatever the tests above the last line do
// not catch is taken for a step pin.
void* Module::pinVariable(int index) noexcept {
    switch (index) {
    case InClock: return &clockIn;
    case InDivider: return &divider;
    case InDirection: return &directionMode;
    case InLength: return &length;
    case InStepMode: return &stepMode;
    case InReset: return &resetIn;
    case InLevelAdj: return &levelIn;
    case OutOutput: return &output;
    case OutPosition: return &positionOut;
    case InStepOut: return &stepOutIn;
    case InManualPos: return &manualPosition;
    case OutPositionChoice: return &positionIndex;
    case InLengthMode: return &lengthMode;
    default: break;
    }
    if (index >= InStepLength && index < InStepLength + kSteps) return &stepLength[index - InStepLength];
    // In and Out pins alternate from InStep on, so half the distance is the step and the remainder
    // picks the side. In3 is 4 past In1: step 2, remainder 0, stepIn[2]. Out3 is 5 past: step 2,
    // remainder 1, stepOut[2].
    const int32_t step = (index - InStep) / 2;
    return (index - InStep) % 2 == 0 ? static_cast<void*>(&stepIn[step]) : &stepOut[step];
}

bool Module::describePin(int index, PinDescription* out) noexcept {
    // The unsigned compare also turns away negative indices: -1 becomes 0xFFFFFFFF. Nothing in
    // `out` has been written by then.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(PinCount)) return false;
    const PinDeclaration& pin = kPins[index];
    out->variable = pinVariable(index);
    out->direction = toInt(pin.direction);
    out->datatype = toInt(pin.datatype);
    out->name = pin.name;
    if (pin.defaultText != nullptr) out->defaultText = pin.defaultText;
    if (pin.listText != nullptr) out->listText = pin.listText;
    return true;
}

void Module::open() noexcept {
    SEModule_base::open();
    setProcessFunction({&Module::scanClock, 0, 0, 0});
    lastClock = 0.0f;
    // The marker sends the first advanceStep through its restart branch, which emits step 0
    // without clearing another output.
    position = RestartPending;
    lastPosition = RestartPending;
    asleep = 0;
    fixedCount = 0;
    // Holds until a Direction change to Backward is reported; Random leaves it as it is.
    direction = +1;
    clockCountdown = 1;

    // What the first step event and the first control changes read before
    // anything else sets it: Reset starts low like Clock, so an input already
    // high at the first sample is an edge; the restart step and its move take
    // the rate of a one-unit step at the current Divider; and the first sleep
    // request waits for one block size.
    lastReset = 0.0f;
    currentLength = 0;
    // Plain setRate keeps the countdown of 1 set above. With Divider at "1/8" the reload becomes 8
    // edges while the running countdown stays 1.
    setRate(currentLength);
    samplesUntilSleep = getBlockSize();
}
