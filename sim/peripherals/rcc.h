// Reset and clock control: enable bits, oscillator and PLL ready flags with
// their start-up times, and the clock tree computed from the registers. Every
// model that counts takes its clock from here, so a wrong PLL setting shows up
// as a wrong measured frequency.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "bus.h"
#include "clock_listener.h"
#include "scheduler.h"

namespace sim {

// The internal 64 MHz RC oscillator is factory-trimmed to within 63.7 to
// 64.3 MHz at 30 degC (+-0.47 %) and drifts further with temperature: a
// board's oscillator is off by a few tenths of a percent.
constexpr double kTypicalHsiPpm = 2000.0;
constexpr double kMaxHsiPpm = 50000.0;  // beyond +-5 % the serial port could not work either

struct ClockFrequencies {
    uint64_t sys = 0;       // sys_ck
    uint64_t cpu = 0;       // sys_ck / D1CPRE: core, SysTick
    uint64_t hclk = 0;      // AXI / AHB
    uint64_t pclk1 = 0, pclk2 = 0, pclk3 = 0, pclk4 = 0;
    uint64_t timers_apb1 = 0;  // TIM2..7, 12..14
    uint64_t timers_apb2 = 0;  // TIM1, 8, 15..17
    uint64_t usart234578 = 0;  // kernel clock of USART2/3, UART4/5/7/8
    bool operator==(const ClockFrequencies& o) const;
};

// Register offsets of the enable registers, for Rcc::enabled().
enum class RccEnable : uint32_t { AHB4 = 0xE0, APB1L = 0xE8, APB1H = 0xEC, APB2 = 0xF0, APB4 = 0xF4 };

class Rcc : public Device {
public:
    static constexpr uint32_t kBase = 0x58024400;
    static constexpr uint64_t kHseCrystalHz = 10'000'000;
    static constexpr uint64_t kHsiNominalHz = 64'000'000;
    static constexpr Time kHseStartup = 500 * kUs;
    static constexpr Time kPllLock = 50 * kUs;

    Rcc(Bus& bus, Scheduler& scheduler);

    const char* name() const override { return "RCC"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    void set_crystal_present(bool present) { crystal_ = present; }
    // A crystal that oscillates only from board time `t` on (cold, or a
    // marginal oscillator circuit): HSERDY rises at the later of `t` and the
    // usual start-up time after HSEON.
    void set_crystal_start(Time t) { crystal_start_ = t; }
    // A PLL1 that never reports lock (a wrong loop filter, a broken VCO).
    void set_pll1_locks(bool locks) { pll1_locks_ = locks; }
    // The internal RC oscillator's real frequency (its error against the
    // nominal 64 MHz); every clock derived from it follows.
    void set_hsi_hz(uint64_t hz) { hsi_hz_ = hz; }
    uint64_t hsi_hz() const { return hsi_hz_; }
    // Puts the registers straight into the state that the start-up's clock
    // configuration leaves: 480 MHz core, 240 MHz timers, 120 MHz APB.
    void force_operating_state();

    bool enabled(RccEnable reg, unsigned bit) const
    {
        return (regs_[static_cast<uint32_t>(reg) / 4] >> bit) & 1u;
    }
    // A model's own copy of its enable bit, for a model that tests it at
    // every access: set now and at every write of the register, before the
    // clock listeners hear of it. The flag must outlive the RCC's writes.
    void mirror_enable(RccEnable reg, unsigned bit, bool* flag)
    {
        mirrors_.push_back({static_cast<uint32_t>(reg), 1u << bit, flag});
        *flag = enabled(reg, bit);
    }
    const ClockFrequencies& clocks() const { return clocks_; }
    void add_listener(ClockListener* listener) { listeners_.push_back(listener); }
    uint32_t reg(uint32_t offset) const { return regs_[offset / 4]; }

private:
    void on_hse_ready(Time now);
    void on_pll1_lock(Time now);
    void update(Time now);  // recompute readiness, switch and clocks; notify
    uint64_t pll1_p_hz() const;
    bool pll1_input_ok() const;

    Scheduler& scheduler_;
    std::array<uint32_t, 0x120 / 4> regs_{};
    bool crystal_ = true;
    Time crystal_start_ = 0;
    bool pll1_locks_ = true;
    uint64_t hsi_hz_ = kHsiNominalHz;
    bool hse_ready_ = false;
    bool pll1_ready_ = false;
    MemberEvent<Rcc, &Rcc::on_hse_ready> hse_event_;
    MemberEvent<Rcc, &Rcc::on_pll1_lock> pll1_event_;
    ClockFrequencies clocks_;
    std::vector<ClockListener*> listeners_;
    struct EnableMirror {
        uint32_t offset, mask;
        bool* flag;
    };
    std::vector<EnableMirror> mirrors_;
};

}  // namespace sim
