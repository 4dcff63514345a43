// USART3 of the board (scaffold: the serial model is being written).
#pragma once
#include "bus.h"
#include "gpio.h"
#include "nvic.h"
#include "rcc.h"
#include "scheduler.h"

namespace sim {

class Usart3Model : public Device {
public:
    static constexpr uint32_t kBase = 0x40004800;
    static constexpr int kIrq = 39;

    Usart3Model(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc, GpioPort& port_b);

    const char* name() const override { return "USART3"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;
};

}  // namespace sim
