// Phase noise of sources found on a bench, as power-law coefficients fitted
// to the typical figures their data sheets give (see the README).
#pragma once
#include <string>
#include <vector>

#include "phase_noise.h"

namespace sim {

struct NoisePreset {
    const char* name;
    const char* source;  // what kind of source, in a few words
    PowerLaw h;
};

const std::vector<NoisePreset>& noise_presets();
const NoisePreset* find_noise_preset(const std::string& name);  // nullptr if there is none of that name

}  // namespace sim
