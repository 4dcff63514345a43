// A receiver on a watched pin: records the pin's edges and decodes 8N1
// frames from them, each bit sampled in its middle.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "gpio.h"

namespace usart3_test {

class LineDecoder : public sim::PinWatcher {
public:
    explicit LineDecoder(sim::Time bit) : bit_(bit) {}
    void pin_changed(sim::GpioPort&, int, bool level, sim::Time now) override { edges.push_back({now, level}); }

    // Bytes of the frames seen, each sampled in its bits' middles.
    std::string decode() const
    {
        std::string out;
        std::size_t i = 0;
        while (i < edges.size()) {
            if (edges[i].level) {
                ++i;
                continue;
            }
            const sim::Time start = edges[i].t;
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) {
                byte |= static_cast<uint8_t>(level_at(start + bit_ * (b + 1) + bit_ / 2) << b);
            }
            out.push_back(static_cast<char>(byte));
            const sim::Time stop = start + bit_ * 9 + bit_ / 2;
            if (!level_at(stop)) {
                out += "<FE>";
            }
            while (i < edges.size() && edges[i].t <= stop) {
                ++i;
            }
        }
        return out;
    }

    struct Edge {
        sim::Time t;
        bool level;
    };
    std::vector<Edge> edges;

private:
    bool level_at(sim::Time t) const
    {
        auto after = std::upper_bound(edges.begin(), edges.end(), t,
                                      [](sim::Time v, const Edge& e) { return v < e.t; });
        return after == edges.begin() ? true : std::prev(after)->level;  // idle high before the first edge
    }
    sim::Time bit_;
};

}  // namespace usart3_test
