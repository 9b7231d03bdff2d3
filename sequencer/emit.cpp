// Step emission: make one step the active step, write its outputs as whole
// blocks and report each written pin to the host at a fresh sample clock.
#include "block_fill.h"
#include "module.h"

namespace {

// "Position" as a sample value is position x 0.1 with the 32-bit constant
// 0x3DCCCCCD, rounded once: 9 gives 0x3F666667, not 9 / 10 = 0x3F666666.
constexpr float kPositionScale = 0.1f;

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

// Samples written into each output block: the block size read at Open, or
// the block size the host set since, so a fill never runs past the buffers
// the host now gives.
int32_t Module::fillLength() noexcept {
    const int32_t now = getBlockSize();
    if (now != blockSamples) blockSamples = now > 0 ? now : 0;
    return blockSamples;
}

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
float Module::levelAtCurrentClock() noexcept {
    if (const SEPin* level = pinTable().find(InLevelAdj)) return level->currentSample();
    return firstSample(levelIn, blockSamples);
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
    const float level = levelAtCurrentClock();
    const float stepLevel = level * firstSample(stepIn[position], samples);

    // Until a step has been emitted since Open (a Fixed wrap can bring the
    // first step event here) there is no previous step to clear.
    if (isStep(lastPosition)) {
        fillBlock(stepOut[lastPosition], samples, 0.0f);
        transmitChanged(stepOutPin(lastPosition));
    }
    fillBlock(stepOut[position], samples, stepMode == InToOut ? stepLevel : firstSample(stepOutIn, samples));
    transmitChanged(stepOutPin(position));
    fillBlock(output, samples, stepLevel);
    transmitChanged(OutOutput);
    fillBlock(positionOut, samples, static_cast<float>(position) * kPositionScale);
    transmitChanged(OutPosition);
    positionIndex = static_cast<int16_t>(position);
    transmitChanged(OutPositionChoice);
}

// The restart: step 0 ("Out1") and Output only. Nothing is cleared and the
// Position outputs keep showing the step that was active before.
__attribute__((flatten)) void Module::emitRestart() noexcept {
    position = 0;
    const int32_t samples = fillLength();
    const float stepLevel = levelAtCurrentClock() * firstSample(stepIn[0], samples);
    fillBlock(stepOut[0], samples, stepMode == InToOut ? stepLevel : firstSample(stepOutIn, samples));
    transmitChanged(stepOutPin(0));
    fillBlock(output, samples, stepLevel);
    transmitChanged(OutOutput);
}
