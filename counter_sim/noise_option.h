// The text of a phase-noise option: a preset's name, or a list of
// power-law coefficients such as "h2=1e-25,h0=1e-22".
#pragma once
#include <optional>
#include <string>

#include "phase_noise.h"

namespace counter {

// The coefficients, or none with the reason in `why`.
std::optional<sim::PowerLaw> parse_noise(const std::string& text, std::string& why);

// Coefficients above this are refused: no source worth counting is that
// noisy, and below it the noise never turns time back.
constexpr double kLargestNoiseCoefficient = 1e-12;

}  // namespace counter
