// The sequencer's choice lists: each index with its label, as the pins
// declare them to the host. Each list's indices are named inside a namespace
// of the list's own (Direction::Random); they stay plain int16_t values, as
// the choice pins hold them.
#pragma once

#include <cstdint>

// "Divider": index 7 is "1". Indices 0..6 slow the step down to 1/8 of the
// clock, 8..14 skip up to eight steps per clock edge.
namespace Divider {
enum Index : int16_t {
    DivideBy8 = 0, // "1/8"
    DivideBy7,     // "1/7"
    DivideBy6,     // "1/6"
    DivideBy5,     // "1/5"
    DivideBy4,     // "1/4"
    DivideBy3,     // "1/3"
    DivideBy2,     // "1/2"
    DivideBy1,     // "1"
    MultiplyBy2,   // "2"
    MultiplyBy3,   // "3"
    MultiplyBy4,   // "4"
    MultiplyBy5,   // "5"
    MultiplyBy6,   // "6"
    MultiplyBy7,   // "7"
    MultiplyBy8    // "8"
};
} // namespace Divider
constexpr int16_t kLastDivider = Divider::MultiplyBy8;
constexpr const char* kDividerList = "1/8,1/7,1/6,1/5,1/4,1/3,1/2,1,2,3,4,5,6,7,8";

namespace Direction {
enum Index : int16_t {
    Forward = 0,  // "Forward"
    Backward = 1, // "Backward"
    Random = 2    // "Random"
};
} // namespace Direction
constexpr const char* kDirectionList = "Forward,Backward,Random";

namespace StepMode {
enum Index : int16_t {
    InToOut = 0,     // "In->Out": the step output carries Level Adj x In
    StepOutToOut = 1 // "StepOut->Out": the step output carries StepOut unscaled
};
} // namespace StepMode
constexpr const char* kStepModeList = "In->Out,StepOut->Out";

namespace LengthMode {
enum Index : int16_t {
    Freerun = 0, // "Freerun"
    Fixed = 1    // "Fixed": back to the first step every Length + 1 clock edges
};
} // namespace LengthMode
constexpr const char* kLengthModeList = "Freerun,Fixed";

// "Length", "Manual pos" and "Position": index i is step i, labelled i + 1.
constexpr const char* kStepList = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
constexpr int16_t kLastStep = 15;

// "Length1".."Length16": index i gives the step a length of i + 1 units.
constexpr const char* kStepLengthList = "1,2,3,4,5,6,7,8";
constexpr int16_t kLastStepLength = 7;
