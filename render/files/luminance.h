// The relative luminance of an sRGB colour, by which the picture chooses
// the ink that stands out on a fill (and its test measures the contrast).
#pragma once

#include <cmath>
#include <string>

namespace modhost {

// The sRGB standard's decoding: an encoded channel value at or below this is
// linear light times 12.92, above it the 2.4 power curve. (0.03928, found in
// older texts, is a rounding of an early draft; no 8-bit value lies between
// the two, so either gives the same luminance for "#rrggbb".)
constexpr double kSrgbLinearLimit = 0.04045;

// The relative luminance of "#rrggbb": 0 for black, 1 for white.
inline double relativeLuminance(const std::string& colour) {
    double sum = 0.0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
        sum += weight[i] * (c <= kSrgbLinearLimit ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

} // namespace modhost
