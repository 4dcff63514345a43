/*
 * Answers accesses to the core's own control registers and runs the SysTick counter. No event is
 * spent per SysTick tick: the counter is worked out from a reference point, a value held at a
 * known tick, and the one event is for its next zero. Accesses are sorted by offset: priority
 * bytes first, then SysTick, then the per-IRQ bit banks, then single registers, and what is left
 * raises a BusFault. Enables, pending bits and priorities live in the Nvic, so no copy of them is
 * kept here.
 */
#include "system_control.h"

#include <cstdio>

namespace sim {

// --------------------------------------------------------------- SysTick
namespace {
constexpr uint32_t ENABLE = 1u << 0, TICKINT = 1u << 1, CLKSOURCE = 1u << 2, COUNTFLAG = 1u << 16;
constexpr int kSysTickException = 15;
}  // namespace

SysTickTimer::SysTickTimer(Scheduler& scheduler, Nvic& nvic, Rcc& rcc)
    : scheduler_(scheduler), nvic_(nvic), rcc_(rcc), wrap_event_(scheduler, this)
{
    rcc_.add_listener(this);
}

// The rate as the Rcc has it now. The member hz_ is the rate base_tick_ was counted at, and the
// two differ between a clock change and the next restart_from().
uint64_t SysTickTimer::hz() const
{
    // The external reference of this core's SysTick is the core clock / 8.
    const uint64_t cpu = rcc_.clocks().cpu;
    return (ctrl_ & CLKSOURCE) ? cpu : cpu / 8;
}

uint32_t SysTickTimer::value_at(Time now) const
{
    // A stopped counter holds its value, which restart_from() stored when it was stopped.
    if (!(ctrl_ & ENABLE) || hz_ == 0) {
        return base_value_;
    }
    const uint64_t n = ticks_until(now, hz_) - base_tick_;
    if (n <= base_value_) {
        return static_cast<uint32_t>(base_value_ - n);
    }
    // Past the first zero the counter repeats every load_ + 1 ticks. With load_ 9 and base_value_
    // 3, n = 3 gives 0, n = 4 reloads to 9, n = 13 gives 0 again and n = 14 gives 9.
    const uint64_t period = uint64_t(load_) + 1;
    return static_cast<uint32_t>(load_ - (n - base_value_ - 1) % period);
}

// Makes `value` at `now` the new reference and moves the wrap event to match. Callers work out the
// current value before they touch ctrl_ or load_, because value_at() reads both and would
// otherwise apply the new settings to ticks already gone.
void SysTickTimer::restart_from(uint32_t value, Time now)
{
    base_value_ = value;
    hz_ = hz();
    base_tick_ = hz_ ? ticks_until(now, hz_) : 0;
    schedule_wrap();
}

void SysTickTimer::schedule_wrap()
{
    // From zero with a reload value of zero the counter never leaves zero, so there is no wrap to
    // wait for.
    if (!(ctrl_ & ENABLE) || hz_ == 0 || (base_value_ == 0 && load_ == 0)) {
        wrap_event_.cancel();
        return;
    }
    // The counter reaches zero after base_value_ ticks, or (from zero) after a
    // reload and load_ more ticks.
    const uint64_t n = base_value_ != 0 ? base_value_ : uint64_t(load_) + 1;
    // n is at least 1, so this tick lies after now and the scheduler accepts it.
    wrap_event_.schedule(time_of_tick(base_tick_ + n, hz_));
}

void SysTickTimer::on_wrap(Time now)
{
    ++wraps_;
    countflag_ = true;
    if (ctrl_ & TICKINT) {
        nvic_.set_pending(kSysTickException);
    }
    // The event fires on the tick of the zero itself, so the new reference starts exactly there
    // and no error builds up from wrap to wrap. This also schedules the next wrap, load_ + 1 ticks
    // on.
    restart_from(0, now);
}

// value_at() still counts with the old rate in hz_; restart_from() then takes up the new one, so
// the counter goes on from the same value at the new speed.
void SysTickTimer::clocks_changed(Time now) { restart_from(value_at(now), now); }

uint32_t SysTickTimer::read(uint32_t offset, Time now)
{
    switch (offset) {
    case 0x0: {
        const uint32_t v = ctrl_ | (countflag_ ? COUNTFLAG : 0);
        // Reading the control register clears COUNTFLAG, so a wrap is reported to one read.
        countflag_ = false;
        return v;
    }
    case 0x4: return load_;
    case 0x8: return value_at(now);
    case 0xC: return 0x40000000 | 59999;  // no exact reference; 1 ms at 480 MHz / 8
    default: return 0;
    }
}

void SysTickTimer::write(uint32_t offset, uint32_t value, Time now)
{
    switch (offset) {
    case 0x0: {
        const uint32_t current = value_at(now);
        // COUNTFLAG is kept apart in countflag_, so a write here neither sets nor clears it.
        ctrl_ = value & (ENABLE | TICKINT | CLKSOURCE);
        restart_from(current, now);
        break;
    }
    case 0x4: {
        // A new reload value takes effect at the next reload.
        const uint32_t current = value_at(now);
        load_ = value & 0xFFFFFF;
        restart_from(current, now);
        break;
    }
    case 0x8:
        // Any write clears the counter and COUNTFLAG; the next tick reloads.
        countflag_ = false;
        // The written value is ignored. The wrap event moves to load_ + 1 ticks from here, and
        // clearing by a write does not pend the exception.
        restart_from(0, now);
        break;
    default: break;
    }
}

// ------------------------------------------------------------------- SCS
SystemControl::SystemControl(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc)
    : nvic_(nvic), systick_(scheduler, nvic, rcc)
{
    bus.map(kBase, 0x1000, this);
}

void SystemControl::unmodelled(uint32_t offset, const char* access) const
{
    char text[96];
    std::snprintf(text, sizeof text, "%s of core register 0x%08X, which the model does not have", access,
                  kBase + offset);
    // BusFault carries the absolute address, while the offsets in this class count from kBase.
    throw BusFault(text, kBase + offset);
}

uint8_t SystemControl::priority_byte(uint32_t offset) const
{
    if (offset >= 0x400 && offset < 0x400 + kIrqCount) {
        return nvic_.priority_byte(16 + static_cast<int>(offset - 0x400));
    }
    const int exception = 4 + static_cast<int>(offset - 0xD18);
    return nvic_.priority_byte(exception);
}

void SystemControl::set_priority_byte(uint32_t offset, uint8_t v)
{
    if (offset >= 0x400 && offset < 0x400 + kIrqCount) {
        nvic_.set_priority_byte(16 + static_cast<int>(offset - 0x400), v);
        return;
    }
    // Offset 0xD18 belongs to exception 4 and 0xD23 to 15, SysTick. Offsets 0x496..0x4EF, past the
    // last of the 150 IRQs, give a negative number here, and the test below drops them.
    const int exception = 4 + static_cast<int>(offset - 0xD18);
    if (exception >= 4 && exception <= 15) {
        nvic_.set_priority_byte(exception, v);
    }
}

uint32_t SystemControl::read(uint32_t offset, unsigned size, Time now)
{
    const bool bytes = (offset >= 0x400 && offset < 0x4F0) || (offset >= 0xD18 && offset < 0xD24);
    if (bytes) {
        if (size == 1) {
            return priority_byte(offset);
        }
        const uint32_t w = offset & ~3u;
        // The lowest exception number sits in the lowest byte, and write() splits a word the same
        // way.
        return uint32_t(priority_byte(w)) | uint32_t(priority_byte(w + 1)) << 8 |
               uint32_t(priority_byte(w + 2)) << 16 | uint32_t(priority_byte(w + 3)) << 24;
    }
    if (size != 4) {
        unmodelled(offset, "byte read");
    }
    if (offset >= 0x010 && offset < 0x020) {
        return systick_.read(offset - 0x010, now);
    }
    if (offset >= 0x100 && offset < 0x300) {
        // Each register covers 32 IRQs and each kind takes 0x80 bytes: offset 0x184 is group 1,
        // bank 1, so IRQs 32..63.
        const int bank = static_cast<int>((offset & 0x7F) / 4);
        const uint32_t group = (offset - 0x100) / 0x80;  // ISER, ICER, ISPR, ICPR, IABR
        uint32_t v = 0;
        for (int b = 0; b < 32; ++b) {
            const int irq = bank * 32 + b;
            // Bank 4 starts at IRQ 128, so its bits from 22 up read as zero, as do the banks after
            // it.
            if (irq >= kIrqCount) break;
            bool bit = false;
            switch (group) {
            case 0:
            case 1: bit = nvic_.enabled(irq); break;
            case 2:
            case 3: bit = nvic_.pending(16 + irq); break;
            default: bit = nvic_.active(16 + irq); break;
            }
            v |= uint32_t(bit) << b;
        }
        return v;
    }
    switch (offset) {
    case 0x004: return 0;  // ICTR
    case 0x008: return actlr_;
    case 0xD00: return 0x411FC272;  // CPUID: Cortex-M7 r1p2
    // Only the pending bits of SysTick (15) and PendSV (14) are reported.
    case 0xD04: {
        uint32_t v = 0;
        if (nvic_.pending(15)) v |= 1u << 26;
        if (nvic_.pending(14)) v |= 1u << 28;
        return v;
    }
    case 0xD08: return vtor_;
    case 0xD0C: return 0xFA050000u | (nvic_.prigroup() << 8);
    case 0xD10: return scr_;
    case 0xD14: return ccr_;
    case 0xD24: return shcsr_;
    case 0xD28: case 0xD2C: case 0xD30: case 0xD34: case 0xD38: case 0xD3C: return 0;
    case 0xD78: return 0x09000003;  // CLIDR: separate instruction and data caches at level 1
    case 0xD7C: return 0x8303C003;  // CTR
    // CSSELR bit 0 picks the cache described, so firmware has to write 0xD84 before it reads this.
    case 0xD80: return (csselr_ & 1) ? kIcacheCcsidr : kDcacheCcsidr;
    case 0xD84: return csselr_;
    case 0xD88: return cpacr_;
    case 0xF34: return fpccr_;
    case 0xF38: return fpcar_;
    case 0xF3C: return fpdscr_;
    case 0xF40: return 0x10110221;  // MVFR0: single and double precision
    case 0xF44: return 0x12000011;
    case 0xF48: return 0x00000040;
    default: unmodelled(offset, "read");
    }
}

void SystemControl::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    const bool bytes = (offset >= 0x400 && offset < 0x4F0) || (offset >= 0xD18 && offset < 0xD24);
    if (bytes) {
        if (size == 1) {
            set_priority_byte(offset, static_cast<uint8_t>(value));
        } else {
            for (uint32_t i = 0; i < 4; ++i) {
                set_priority_byte((offset & ~3u) + i, static_cast<uint8_t>(value >> (8 * i)));
            }
        }
        return;
    }
    if (size != 4) {
        unmodelled(offset, "byte write");
    }
    if (offset >= 0x010 && offset < 0x020) {
        systick_.write(offset - 0x010, value, now);
        return;
    }
    if (offset >= 0x100 && offset < 0x280) {
        const int bank = static_cast<int>((offset & 0x7F) / 4);
        const uint32_t group = (offset - 0x100) / 0x80;
        for (int b = 0; b < 32; ++b) {
            const int irq = bank * 32 + b;
            // Zero bits change nothing, so one write touches just the IRQs it names: bit 3 at
            // offset 0x104 enables IRQ 35 and leaves the others alone.
            if (irq >= kIrqCount || !((value >> b) & 1)) continue;
            switch (group) {
            case 0: nvic_.set_enabled(irq, true); break;
            case 1: nvic_.set_enabled(irq, false); break;
            case 2: nvic_.set_pending(16 + irq); break;
            case 3: nvic_.clear_pending(16 + irq); break;
            default: break;  // IABR is read-only
            }
        }
        return;
    }
    switch (offset) {
    case 0x008: actlr_ = value; return;
    // When one write holds both the set and the clear bit of an exception, the clear comes second
    // and wins.
    case 0xD04:
        if (value & (1u << 26)) nvic_.set_pending(15);
        if (value & (1u << 25)) nvic_.clear_pending(15);
        if (value & (1u << 28)) nvic_.set_pending(14);
        if (value & (1u << 27)) nvic_.clear_pending(14);
        return;
    // The low seven bits are dropped, keeping the vector table on a 128-byte boundary: 0x2000007F
    // becomes 0x20000000.
    case 0xD08: vtor_ = value & ~0x7Fu; return;
    case 0xD0C:
        // The register reads back with 0xFA05 on top, so a value written back unchanged is
        // dropped; 0x05FA0300 sets PRIGROUP to 3.
        if ((value >> 16) == 0x05FA) {  // writes without the key are ignored
            nvic_.set_prigroup((value >> 8) & 7);
        }
        return;
    case 0xD10: scr_ = value; return;
    case 0xD14: ccr_ = value; return;
    case 0xD24: shcsr_ = value; return;
    case 0xD28: case 0xD2C: case 0xD30: return;  // fault status: write one to clear
    case 0xD84: csselr_ = value & 0xF; return;
    // Only the access fields of CP10 and CP11, the FPU, are kept.
    case 0xD88: cpacr_ = value & 0x00F00000; return;
    // Software trigger: the low nine bits are the IRQ number, and numbers from 150 up are ignored.
    case 0xF00: if ((value & 0x1FF) < kIrqCount) nvic_.set_pending(16 + int(value & 0x1FF)); return;
    // Bit 0 is shared with set_fp_state_pending(), so this write replaces the pending state too.
    case 0xF34: fpccr_ = value; return;
    case 0xF38: fpcar_ = value; return;
    case 0xF3C: fpdscr_ = value; return;
    case 0xF50: ++iciallu_; return;
    case 0xF58: case 0xF5C: case 0xF64: case 0xF68: case 0xF6C: case 0xF70: case 0xF74: return;
    // Each set/way operand is kept in order of writing, so dcisw_writes() can show which lines
    // were invalidated; the list is not emptied here.
    case 0xF60: dcisw_.push_back(value); return;
    default: unmodelled(offset, "write");
    }
}

}  // namespace sim
