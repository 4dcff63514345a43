/*
 * Turns the text of a noise option into power-law coefficients by trying a preset name first, then
 * the word none, then a comma-separated list of key=value items. The first bad item ends the parse
 * with a reason in why, and no partly filled result is returned.
 */
#include "noise_option.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "noise_presets.h"

namespace counter {

namespace {

// The pointer leads into h itself, so parse_noise can use one lookup both for the values and for
// the marks of what was given.
double* coefficient(sim::PowerLaw& h, const std::string& key)
{
    if (key == "h2") return &h.h2;
    if (key == "h1") return &h.h1;
    if (key == "h0") return &h.h0;
    if (key == "h-1") return &h.hm1;
    if (key == "h-2") return &h.hm2;
    return nullptr;
}

std::string preset_names()
{
    std::string names;
    for (const auto& p : sim::noise_presets()) {
        names += (names.empty() ? "" : ", ") + std::string(p.name);
    }
    return names;
}

}  // namespace

std::optional<sim::PowerLaw> parse_noise(const std::string& text, std::string& why)
{
    if (const sim::NoisePreset* p = sim::find_noise_preset(text)) {
        return p->h;
    }
    if (text == "none") {
        return sim::PowerLaw{};
    }
    if (text.find('=') == std::string::npos) {
        why = "'" + text + "' is neither a preset (" + preset_names() + ", none) nor a list such as h2=1e-25,h0=1e-22";
        return std::nullopt;
    }
    sim::PowerLaw h;
    sim::PowerLaw seen;  // 1 where a coefficient was given
    std::size_t start = 0;
    // With <= a trailing comma still yields a last, empty item, which is refused: in "h0=1e-22,"
    // the comma is at 8 and start becomes 9, the size.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        double* slot = eq == std::string::npos ? nullptr : coefficient(h, key);
        if (slot == nullptr) {
            why = "'" + item + "' is not h2, h1, h0, h-1 or h-2 = a coefficient";
            return std::nullopt;
        }
        double* mark = coefficient(seen, key);
        // The mark is kept apart from the value because h2=0 is valid, so a zero in h would not
        // show that the key was given.
        if (*mark != 0.0) {
            why = key + " is given twice";
            return std::nullopt;
        }
        *mark = 1.0;
        const std::string number = item.substr(eq + 1);
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(number.c_str(), &end);
        if (number.empty() || errno != 0 || end != number.c_str() + number.size() || !std::isfinite(v)) {
            why = key + ": '" + number + "' is not a number";
            return std::nullopt;
        }
        if (v < 0.0 || v > kLargestNoiseCoefficient) {
            char text_limit[32];
            std::snprintf(text_limit, sizeof text_limit, "%g", kLargestNoiseCoefficient);
            why = key + ": '" + number + "' is outside 0 to " + text_limit;
            return std::nullopt;
        }
        *slot = v;
    }
    return h;
}

}  // namespace counter
