// DAC1 of the board: both channels' data holding and output registers, the
// enable and software-trigger bits, and the output voltage of channel 1 (the
// display's contrast). Without a trigger a data write reaches the output one
// APB1 clock later; with a trigger enabled only a software trigger moves it.
// Hardware triggers, DMA, noise and triangle waves, calibration and
// sample-and-hold are not modelled (their registers only hold their values).
#pragma once
#include <array>
#include <cstdint>

#include "bus.h"
#include "rcc.h"

namespace sim {

class Dac1Model : public Device {
public:
    static constexpr uint32_t kBase = 0x40007400;
    static constexpr unsigned kClockBit = 29;  // RCC APB1LENR DAC12EN
    static constexpr double kReferenceVolts = 3.3;

    Dac1Model(Bus& bus, Rcc& rcc);

    const char* name() const override { return "DAC1"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    bool clocked() const { return rcc_.enabled(RccEnable::APB1L, kClockBit); }
    bool enabled(int channel) const { return (cr_ >> (channel == 1 ? 0 : 16)) & 1u; }
    uint32_t cr() const { return cr_; }
    uint32_t holding(int channel) const { return channel_(channel).dhr; }
    uint32_t output_code(int channel, Time now) const;
    // Volts at the channel's pin; 0 while the channel is disabled.
    double voltage(int channel, Time now) const;
    // Time of the last write to the channel's data holding register,
    // kNever if there was none.
    Time last_data_write(int channel) const { return channel_(channel).written_at; }

private:
    struct Channel {
        uint32_t dhr = 0;          // 12 bits, right-aligned
        uint32_t dor = 0;
        uint32_t pending = 0;      // value on its way from DHR to DOR
        Time pending_at = kNever;  // when it arrives
        Time written_at = kNever;
    };
    Channel& channel_(int channel) { return channels_[channel == 1 ? 0 : 1]; }
    const Channel& channel_(int channel) const { return channels_[channel == 1 ? 0 : 1]; }
    bool triggered(int channel) const { return (cr_ >> (channel == 1 ? 1 : 17)) & 1u; }
    void load(int channel, uint32_t code, Time now);
    void transfer(int channel, Time now);  // DHR -> DOR, one APB1 clock after now
    void settle(Time now);                 // completes transfers that are due

    Rcc& rcc_;
    uint32_t cr_ = 0;
    std::array<Channel, 2> channels_{};
    std::array<uint32_t, 7> plain_{};  // SR, CCR, MCR, SHSR1, SHSR2, SHHR, SHRR
};

}  // namespace sim
