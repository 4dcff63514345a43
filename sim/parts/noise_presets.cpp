#include "noise_presets.h"

namespace sim {

// Conversions from data-sheet figures at a 10 MHz carrier nu0:
//   phase-noise floor L (dBc/Hz):      h2  = 2 10^(L/10) / nu0^2
//   L(f) on a 1/f^2 slope (white FM):  h0  = 2 10^(L/10) f^2 / nu0^2
//   L(f) on a 1/f^3 slope (flicker FM): h_1 = 2 10^(L/10) f^3 / nu0^2
//   Allan deviation s at tau, white FM: h0  = 2 s^2 tau
//   flicker floor s:                    h_1 = s^2 / (2 ln 2)
//   random walk, s at tau:              h_2 = 3 s^2 / (2 pi^2 tau)
const std::vector<NoisePreset>& noise_presets()
{
    static const std::vector<NoisePreset> presets = {
        // floor -160 dBc/Hz; ADEV 5e-13 at 0.1 s, flicker floor 2e-13, 1e-12 at 1e5 s
        {"ocxo", "double-oven SC-cut OCXO", {2e-30, 0.0, 5e-26, 2.9e-26, 1.5e-30}},
        // floor -150 dBc/Hz; ADEV 2e-11 / sqrt(tau), flicker floor 5e-13
        {"rubidium", "rubidium frequency standard", {2e-29, 0.0, 8e-22, 1.8e-25, 0.0}},
        // floor -150 dBc/Hz, -140 dBc/Hz at 1 kHz, -90 dBc/Hz at 10 Hz; ADEV 1e-9 at 1000 s
        {"tcxo", "low-cost TCXO", {2e-29, 0.0, 2e-22, 2e-20, 1.5e-22}},
        // floor -145 dBc/Hz; ADEV 1e-11 / sqrt(tau) while the loop steers, floor 2e-13
        {"gpsdo", "GPS-disciplined OCXO", {6.3e-29, 0.0, 2e-22, 2.9e-26, 0.0}},
    };
    return presets;
}

const NoisePreset* find_noise_preset(const std::string& name)
{
    for (const auto& p : noise_presets()) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

}  // namespace sim
