// The core's System Control Space (0xE000E000..0xE000EFFF): NVIC registers,
// SCB (VTOR, AIRCR, SHPR, CCR, CPACR, cache identification and maintenance),
// SysTick, and the FPU context registers.
#pragma once
#include <cstdint>
#include <vector>

#include "bus.h"
#include "nvic.h"
#include "rcc.h"
#include "scheduler.h"

namespace sim {

class SysTickTimer : public ClockListener {
public:
    SysTickTimer(Scheduler& scheduler, Nvic& nvic, Rcc& rcc);

    uint32_t read(uint32_t offset, Time now);
    void write(uint32_t offset, uint32_t value, Time now);
    void clocks_changed(Time now) override;

    uint32_t load() const { return load_; }
    uint64_t wraps() const { return wraps_; }

private:
    uint64_t hz() const;
    uint32_t value_at(Time now) const;
    void restart_from(uint32_t value, Time now);
    void schedule_wrap();
    void on_wrap(Time now);

    Scheduler& scheduler_;
    Nvic& nvic_;
    Rcc& rcc_;
    uint32_t ctrl_ = 0;
    uint32_t load_ = 0;
    // Counting reference: at tick index base_tick_ (of the clock hz_) the
    // counter held base_value_.
    uint64_t hz_ = 0;
    uint64_t base_tick_ = 0;
    uint32_t base_value_ = 0;
    bool countflag_ = false;
    uint64_t wraps_ = 0;
    MemberEvent<SysTickTimer, &SysTickTimer::on_wrap> wrap_event_;
};

class SystemControl : public Device {
public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr uint32_t kDcacheCcsidr = 0xF00FE019;  // 16 KiB, 4 ways, 128 sets, 32-byte lines
    static constexpr uint32_t kIcacheCcsidr = 0xF01FE009;  // 16 KiB, 2 ways, 256 sets, 32-byte lines

    SystemControl(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc);

    const char* name() const override { return "SCS"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    uint32_t vtor() const { return vtor_; }
    uint32_t cpacr() const { return cpacr_; }
    uint32_t ccr() const { return ccr_; }
    // The FP state's lazy preservation, as the core keeps it: FPCCR.LSPEN
    // says whether it is lazy; LSPACT and FPCAR say that a frame's FP area
    // at that address waits to be filled.
    bool lazy_fp_stacking() const { return (fpccr_ >> 30) & 1; }
    void set_fp_state_pending(bool pending, uint32_t address)
    {
        fpccr_ = (fpccr_ & ~1u) | (pending ? 1u : 0u);
        if (pending) {
            fpcar_ = address & ~7u;
        }
    }
    uint64_t icache_invalidations() const { return iciallu_; }
    const std::vector<uint32_t>& dcisw_writes() const { return dcisw_; }
    SysTickTimer& systick() { return systick_; }

private:
    [[noreturn]] void unmodelled(uint32_t offset, const char* access) const;
    uint8_t priority_byte(uint32_t offset) const;        // 0x400.. IP, 0xD18.. SHPR
    void set_priority_byte(uint32_t offset, uint8_t v);

    Nvic& nvic_;
    SysTickTimer systick_;
    uint32_t vtor_ = 0;
    uint32_t scr_ = 0;
    uint32_t ccr_ = 0x00040200;  // STKALIGN, BP
    uint32_t shcsr_ = 0;
    uint32_t cpacr_ = 0;
    uint32_t csselr_ = 0;
    uint32_t fpccr_ = 0xC0000000;  // ASPEN, LSPEN
    uint32_t fpcar_ = 0;
    uint32_t fpdscr_ = 0;
    uint32_t actlr_ = 0;
    uint64_t iciallu_ = 0;
    std::vector<uint32_t> dcisw_;
};

}  // namespace sim
