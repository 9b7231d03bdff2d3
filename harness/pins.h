// The sequencer's pin numbers as a host sees them in the pin list. Kept
// here, apart from the module's own enum, so that a test written against
// them also catches a pin that moved.
#pragma once

#include <cstdint>

namespace support::pin {

constexpr int32_t Clock = 0;
constexpr int32_t Divider = 1;
constexpr int32_t Direction = 2;
constexpr int32_t Length = 3;
constexpr int32_t StepMode = 4;
constexpr int32_t Reset = 5;
constexpr int32_t LevelAdj = 6;
constexpr int32_t Output = 7;
constexpr int32_t Position = 8; // the active step as a sample value
constexpr int32_t StepOut = 41;
constexpr int32_t ManualPos = 42;
constexpr int32_t PositionChoice = 43; // the active step as a choice index
constexpr int32_t LengthMode = 60;
constexpr int32_t Count = 61;

// Step k (0..15): "In<k+1>", "Out<k+1>" and "Length<k+1>".
constexpr int32_t in(int32_t step) { return 9 + 2 * step; }
constexpr int32_t out(int32_t step) { return 10 + 2 * step; }
constexpr int32_t stepLength(int32_t step) { return 44 + step; }

// The step whose "Out" pin this is, or -1.
constexpr int32_t stepOfOut(int32_t p) { return p >= 10 && p <= 40 && p % 2 == 0 ? (p - 10) / 2 : -1; }

} // namespace support::pin

namespace support::choice {

// "Divider": "1/8" .. "1/2" are 0..6, "1" is 7, "2" .. "8" are 8..14.
constexpr int16_t divideBy(int n) { return static_cast<int16_t>(8 - n); }
constexpr int16_t multiplyBy(int n) { return static_cast<int16_t>(6 + n); }
constexpr int16_t Forward = 0, Backward = 1, Random = 2;
constexpr int16_t InToOut = 0, StepOutToOut = 1;
constexpr int16_t Freerun = 0, Fixed = 1;
// "Length" "n" (n steps) and "Length<k>" "n" (n units) are both index n - 1.
constexpr int16_t steps(int n) { return static_cast<int16_t>(n - 1); }
constexpr int16_t units(int n) { return static_cast<int16_t>(n - 1); }

} // namespace support::choice
