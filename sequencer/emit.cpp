// Step emission: make one step the active step, write its outputs as whole
// blocks and report each written pin to the host at a fresh sample clock.
#include "sequencer/block_fill.h"
#include "sequencer/module.h"

namespace {

// "Position" as a sample value is position x 0.1 with the 32-bit constant
// 0x3DCCCCCD, rounded once to nearest: 9 gives 0x3F666667, not 9 / 10 =
// 0x3F666666. The sixteen products are made by the compiler, so the rounding
// mode the host runs in cannot change them.
constexpr float kPositionScale = 0.1f;

struct PositionValues {
    float value[kSteps];
};

constexpr PositionValues positionValues() {
    PositionValues v{};
    for (int32_t k = 0; k < kSteps; ++k) v.value[k] = static_cast<float>(k) * kPositionScale;
    return v;
}

constexpr PositionValues kPositionValues = positionValues();
static_assert(kPositionValues.value[5] == 0.5f && kPositionValues.value[10] == 1.0f &&
                  kPositionValues.value[15] == 1.5f,
              "the exact products");
static_assert(kPositionValues.value[9] > 0.9f && kPositionValues.value[13] > 1.3f,
              "9 and 13 round up, above the nearest float of 9 / 10 and 13 / 10");

bool isStep(int32_t index) { return index >= 0 && index < kSteps; }

// Inputs other than Level Adj are read at the first sample of their block; a
// pin the host has not given a block, or a block of no samples (block size
// 0), reads 0.0. Always inlined: a float returned from a call travels on the
// x87 stack on i386, which would quiet a signalling NaN that StepOut->Out
// must pass on bit for bit.
__attribute__((always_inline)) inline float firstSample(const float* block, int32_t samples) {
    return block != nullptr && samples > 0 ? block[0] : 0.0f;
}

} // namespace

// Samples written into each output block: the smaller of the block size at
// Open and the one the host holds now. A host that raises the block size
// may go on giving the buffers of the old size for a while, or for good;
// this is the only count that no host can make run past a buffer it gave.
int32_t Module::fillLength() const noexcept { return safeBlockSize(); }

// Reports one pin as Changed at the current sample clock. A pin the host
// keeps no record for is not reported.
void Module::transmitChanged(int32_t pin) noexcept {
    const SEPin* pinRecord = pinTable().find(pin);
    if (pinRecord == nullptr) return;
    const int32_t clock = sampleClock();
    pinRecord->module->callHost(HostRequest::SetPinStatus, pinRecord->index, toInt(PinStatus::Changed),
                                se::clockAsPointer(clock));
}

// Level Adj at the current sample clock. Without its pin record the block's
// first sample stands in, as it does for a host without a callback.
float Module::levelAtCurrentClock(int32_t samples) noexcept {
    if (const SEPin* level = pinTable().find(InLevelAdj)) return level->currentSample();
    return firstSample(levelIn, samples);
}

//   step      lastPosition        position
//   Out(k)    ───────┐ 0.0        ┌──────── level (or StepOut)
//   Output                        └──────── level
//   Position                      ───────── position x 0.1, choice = position
// reported in that order: Out(lastPosition), Out(position), 7, 8, 43.
// Flattened, like emitRestart: the fills and the reports are built in
// rather than called.
__attribute__((flatten)) void Module::emitStep() noexcept {
    const int32_t samples = fillLength();
    const float level = levelAtCurrentClock(samples);
    const float stepLevel = level * firstSample(stepIn[position], samples);

    // Until a step has been emitted since Open (a Fixed wrap can bring the
    // first step event here) there is no previous step to clear.
    if (isStep(lastPosition)) {
        fillBlock(stepOut[lastPosition], samples, 0.0f);
        transmitChanged(stepOutPin(lastPosition));
    }
    fillBlock(stepOut[position], samples, stepMode == StepMode::InToOut ? stepLevel : firstSample(stepOutIn, samples));
    transmitChanged(stepOutPin(position));
    fillBlock(output, samples, stepLevel);
    transmitChanged(OutOutput);
    fillBlock(positionOut, samples, kPositionValues.value[position]);
    transmitChanged(OutPosition);
    positionIndex = static_cast<int16_t>(position);
    transmitChanged(OutPositionChoice);
}

// The restart: step 0 ("Out1") and Output only. Nothing is cleared and the
// Position outputs keep showing the step that was active before.
__attribute__((flatten)) void Module::emitRestart() noexcept {
    position = 0;
    const int32_t samples = fillLength();
    const float stepLevel = levelAtCurrentClock(samples) * firstSample(stepIn[0], samples);
    fillBlock(stepOut[0], samples, stepMode == StepMode::InToOut ? stepLevel : firstSample(stepOutIn, samples));
    transmitChanged(stepOutPin(0));
    fillBlock(output, samples, stepLevel);
    transmitChanged(OutOutput);
}
