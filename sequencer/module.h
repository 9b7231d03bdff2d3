// The sixteen-step sequencer. It counts rising Clock edges down to step
// events; each step event makes the step at `position` active and moves on
// forward, backward or at random over a pattern of 1 to 16 steps.
#pragma once

#include <cstdint>

#include "frame/module_base.h"
#include "sequencer/choices.h"
#include "sequencer/pins.h"

class Module final : public SEModule_base {
public:
    // `position` and `lastPosition` hold this while a restart is pending.
    static constexpr int32_t RestartPending = -9999;

    // Seeds the random generator: word A fixed, word B from the time-stamp
    // counter. Makes no host request.
    Module(HostCallback callback, int hostData) noexcept;

    bool describePin(int index, PinDescription* out) noexcept override; // [dispatch: DescribePin, Open]
    void open() noexcept override;                                      // [dispatch: Open]
    void onPinStatusChange(SEPin* pin) noexcept override;               // [event delivery]

    // The two process functions; exactly one is installed after Open.
    // [host entry: once per block]
    static SE_ENTRY void SE_CALL scanClock(SEModule_base* object, int offset, int count);
    static SE_ENTRY void SE_CALL scanClockAndSleep(SEModule_base* object, int offset, int count);

private:
    // emit.cpp
    void emitStep() noexcept;
    void emitRestart() noexcept;
    void transmitChanged(int32_t pin) noexcept;
    float levelAtCurrentClock(int32_t samples) noexcept;
    int32_t fillLength() const noexcept;

    // advance.cpp
    void advanceStep() noexcept;
    void setRateAndRestartCountdown(int16_t lengthIndex) noexcept;
    bool setRate(int16_t lengthIndex) noexcept;
    void applyStepLength() noexcept;
    void move(unsigned randomShift) noexcept;
    int32_t lastStep() const noexcept;

    // scan.cpp
    void scan(int offset, int count) noexcept;
    void scanWithSilence(int offset, int count) noexcept;
    void onClockEdge() noexcept;
    void chooseProcessFunction() noexcept;

    // controls.cpp
    void jumpToManualPosition() noexcept;

    void* pinVariable(int index) noexcept;

    // Pin variables: the host stores the inputs, the module writes the outputs.
    // Choices start at their declared defaults.
    float* clockIn = nullptr;
    float* resetIn = nullptr;
    float* levelIn = nullptr;
    float* positionOut = nullptr;
    float* output = nullptr;
    float* stepOutIn = nullptr;
    float* stepIn[kSteps] = {};
    float* stepOut[kSteps] = {};
    int16_t stepLength[kSteps] = {};

    // Running state.
    int16_t currentLength = 0; // length index of the step last made active
    int16_t lengthMode = LengthMode::Freerun;
    int32_t fixedCount = 0;                // Clock edges counted while Fixed
    int32_t position = RestartPending;     // the step the next step event emits
    int32_t lastPosition = RestartPending; // the step last made active
    int32_t direction = +1;
    int32_t stride = 1;         // steps moved per step event
    int32_t clocksPerStep = 1;  // countdown reload, at least 1
    int32_t clockCountdown = 1; // Clock edges left before the next step event
    float lastClock = 0.0f;
    float lastReset = 0.0f;
    int16_t divider = Divider::DivideBy1;
    int16_t directionMode = Direction::Forward;
    int16_t length = kLastStep; // index of the pattern's last step; the move reads it
    int16_t stepMode = StepMode::InToOut;
    int32_t samplesUntilSleep = 0;
    int16_t manualPosition = 0;
    int16_t positionIndex = 0; // the "Position" choice output
    uint8_t asleep = 0;
    uint32_t randomA = 0;
    uint32_t randomB = 0;
};
