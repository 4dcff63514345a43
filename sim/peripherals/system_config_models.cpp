/*
 * Register models of the blocks that are set up around the clocks; each acts on word accesses only
 * and reads 0 at offsets it does not know. A new supply or voltage setting in PWR clears a ready
 * flag that a scheduled event sets again, and SYSCFG passes its overdrive bit to PWR, which
 * restarts the same voltage wait. FLASH compares the RCC's hclk with its own wait states whenever
 * either changes.
 */
#include "system_config_models.h"

namespace sim {

namespace {
constexpr uint32_t CR1 = 0x00, CSR1 = 0x04, CR3 = 0x0C, D3CR = 0x18;
constexpr uint32_t SCUEN = 1u << 2, SUPPLY_BITS = 0x3;  // LDOEN, BYPASS
constexpr uint32_t ACTVOSRDY = 1u << 13;
constexpr uint32_t VOS_MASK = 3u << 14;
constexpr uint32_t SYSCFG_PWRCR = 0x2C, ODEN = 1u << 0;
constexpr uint32_t FLASH_ACR = 0x00;
constexpr uint32_t DBGMCU_IDCODE = 0x00, DBGMCU_CR = 0x04;
}  // namespace

// ------------------------------------------------------------------- PWR
PwrModel::PwrModel(Bus& bus, Scheduler& scheduler)
    : supply_event_(scheduler, this), vos_event_(scheduler, this)
{
    bus.map(kBase & ~0x3FFu, 0x400, this);
}

uint32_t PwrModel::read(uint32_t offset, unsigned size, Time)
{
    if (size != 4) {
        return 0;
    }
    switch (offset) {
    case CR1: return cr1_;
    // ACTVOSRDY needs supply and voltage both settled, while VOSRDY in D3CR looks at the voltage
    // alone.
    case CSR1:
        // ACTVOS follows VOS once the regulator has settled.
        return (supply_ready_ && vos_ready_ ? ACTVOSRDY : 0) | (d3cr_ & VOS_MASK);
    case CR3: return cr3_;
    case D3CR: return d3cr();
    default: return 0;
    }
}

void PwrModel::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (size != 4) {
        return;
    }
    switch (offset) {
    case CR1: cr1_ = value; break;
    case CR3:
        ++cr3_writes_;
        // The low byte is written once after power-on; the write locks it.
        if (cr3_ & SCUEN) {
            // SUPPLY_BITS leaves SCUEN out, so storing the value is what locks the byte: after a
            // write of 0x6 it holds 0x2, and a later write of 0x5 does not alter it.
            cr3_ = (value & ~0xFFu) | (value & SUPPLY_BITS);
            supply_ready_ = false;
            if (supply_settle_ != kNever) {
                supply_event_.schedule(now + supply_settle_);
            }
        } else {
            cr3_ = (value & ~0xFFu) | (cr3_ & 0xFFu);
        }
        break;
    case D3CR: {
        const uint32_t vos = value & VOS_MASK;
        // Writing the voltage already set does not drop the ready flag.
        if (vos != (d3cr_ & VOS_MASK)) {
            d3cr_ = vos;
            start_vos_settle(now);
        }
        break;
    }
    default: break;
    }
}

void PwrModel::overdrive_changed(bool on, Time now)
{
    if (on != overdrive_) {
        overdrive_ = on;
        start_vos_settle(now);
    }
}

// With kNever, a wait still pending from an earlier change is cancelled, or it would report the
// new voltage as ready.
void PwrModel::start_vos_settle(Time now)
{
    vos_ready_ = false;
    if (vos_settle_ == kNever) {
        vos_event_.cancel();
    } else {
        vos_event_.schedule(now + vos_settle_);
    }
}

// ---------------------------------------------------------------- SYSCFG
SyscfgModel::SyscfgModel(Bus& bus, Rcc& rcc, PwrModel& pwr) : rcc_(rcc), pwr_(pwr)
{
    bus.map(kBase & ~0x3FFu, 0x400, this);
}

uint32_t SyscfgModel::read(uint32_t offset, unsigned size, Time)
{
    // PWRCR keeps its value while the clock is off and shows it again afterwards.
    if (size != 4 || !clocked()) {
        return 0;
    }
    return offset == SYSCFG_PWRCR ? pwrcr_ : 0;
}

void SyscfgModel::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    // Writes of the wrong size count as ignored too; clocked word writes to other offsets are
    // dropped uncounted.
    if (size != 4 || !clocked()) {
        ++ignored_writes_;
        return;
    }
    if (offset == SYSCFG_PWRCR) {
        pwrcr_ = value & ODEN;
        pwr_.overdrive_changed(pwrcr_ & ODEN, now);
    }
}

// ----------------------------------------------------------------- FLASH
FlashModel::FlashModel(Bus& bus, Rcc& rcc) : rcc_(rcc)
{
    bus.map(kBase & ~0x3FFu, 0x400, this);
    rcc_.add_listener(this);
}

uint64_t FlashModel::max_hclk(unsigned latency)
{
    static const uint64_t limit_mhz[] = {70, 140, 185, 225, 240};
    return (latency < 4 ? limit_mhz[latency] : limit_mhz[4]) * 1'000'000ULL;
}

uint32_t FlashModel::read(uint32_t offset, unsigned size, Time)
{
    return (size == 4 && offset == FLASH_ACR) ? acr_ : 0;
}

void FlashModel::write(uint32_t offset, uint32_t value, unsigned size, Time)
{
    if (size == 4 && offset == FLASH_ACR) {
        acr_ = value & 0x3F;  // LATENCY, WRHIGHFREQ
        // Catches a latency lowered before the clock is; a clock raised before the latency is
        // caught through clocks_changed().
        check();
    }
}

void FlashModel::clocks_changed(Time) { check(); }

void FlashModel::check()
{
    const uint64_t hclk = rcc_.clocks().hclk;
    // Only a higher clock replaces the record: 240 MHz at 2 wait states exceeds 185 MHz and is
    // kept, and raising the latency later does not erase it.
    if (hclk > max_hclk(latency()) && hclk > worst_underrun_hz_) {
        worst_underrun_hz_ = hclk;
    }
}

// ---------------------------------------------------------------- DBGMCU
DbgmcuModel::DbgmcuModel(Bus& bus) { bus.map(kBase & ~0x3FFu, 0x400, this); }

uint32_t DbgmcuModel::read(uint32_t offset, unsigned size, Time)
{
    if (size != 4) {
        return 0;
    }
    switch (offset) {
    case DBGMCU_IDCODE:
        ++idcode_reads_;
        // With the default revision this gives 0x20030450.
        return (uint32_t(revision_) << 16) | kDevId;
    case DBGMCU_CR: return cr_;
    default: return 0;
    }
}

void DbgmcuModel::write(uint32_t offset, uint32_t value, unsigned size, Time)
{
    if (size == 4 && offset == DBGMCU_CR) {
        cr_ = value;
    }
}

// ------------------------------------------------------------------- AXI
AxiInterconnectModel::AxiInterconnectModel(Bus& bus) { bus.map(kBase, 0x400, this); }

uint32_t AxiInterconnectModel::read(uint32_t offset, unsigned size, Time)
{
    return (size == 4 && offset == kTarg7FnMod) ? targ7_fn_mod_ : 0;
}

void AxiInterconnectModel::write(uint32_t offset, uint32_t value, unsigned size, Time)
{
    // Counts every write to the window, whatever its size or offset.
    ++writes_;
    if (size == 4 && offset == kTarg7FnMod) {
        targ7_fn_mod_ = value & 0x3;
    }
}

}  // namespace sim
