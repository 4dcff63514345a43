// DAC1 of the board (scaffold: the contrast model is being written).
#pragma once
#include "bus.h"
#include "rcc.h"

namespace sim {

class Dac1Model : public Device {
public:
    static constexpr uint32_t kBase = 0x40007400;

    Dac1Model(Bus& bus, Rcc& rcc);

    const char* name() const override { return "DAC1"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;
};

}  // namespace sim
