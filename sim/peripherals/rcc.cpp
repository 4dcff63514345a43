/*
 * Keeps the clock registers as plain words and derives the board's clock frequencies from them.
 * Register writes, the crystal's start-up and the PLL's lock each change a register or a ready
 * flag and then call update(), which works out status bits, the system clock switch and the
 * frequencies, in that order. Start-up and lock are scheduled events, so a switch requested too
 * early stays pending until a later update() finds its source ready. Listeners are told only when
 * a frequency has really changed.
 */
#include "rcc.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t CR = 0x00, CFGR = 0x10, D1CFGR = 0x18, D2CFGR = 0x1C, D3CFGR = 0x20,
                   PLLCKSELR = 0x28, PLLCFGR = 0x2C, PLL1DIVR = 0x30, PLL1FRACR = 0x34,
                   D2CCIP2R = 0x54;

constexpr uint32_t HSION = 1u << 0, HSIRDY = 1u << 2, HSIDIVF = 1u << 5, CSION = 1u << 7,
                   CSIRDY = 1u << 8, HSI48ON = 1u << 12, HSI48RDY = 1u << 13, D1CKRDY = 1u << 14,
                   D2CKRDY = 1u << 15, HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18,
                   PLL1ON = 1u << 24, PLL1RDY = 1u << 25;
constexpr uint32_t kCrReadOnly = HSIRDY | HSIDIVF | CSIRDY | HSI48RDY | D1CKRDY | D2CKRDY | HSERDY |
                                 PLL1RDY | (1u << 27) | (1u << 29);

// Core and AHB prescaler codes 8..15 divide by 2, 4, 8, 16, 64, 128, 256, 512.
unsigned core_shift(uint32_t code)
{
    // The table has no divide by 32: code 11 is /16 (shift 4) and code 12 is already /64 (shift
    // 6), so the shift cannot be computed as code - 7.
    static const unsigned shift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
    return shift[code & 0xF];
}

// APB prescaler codes 4..7 divide by 2, 4, 8, 16.
unsigned apb_shift(uint32_t code) { return (code & 4) ? (code & 3) + 1 : 0; }

// Without timpre a divided APB bus gives its timers twice pclk; with it they get hclk up to an APB
// divider of 4, and 4 * pclk beyond. For hclk 240 MHz and APB /4, that is 120 MHz without timpre
// and 240 MHz with it.
uint64_t timer_clock(uint64_t hclk, uint64_t pclk, unsigned ppre_shift, bool timpre)
{
    if (!timpre) {
        return ppre_shift == 0 ? pclk : 2 * pclk;
    }
    return ppre_shift <= 2 ? hclk : 4 * pclk;
}

}  // namespace

// Decides whether listeners are told, so a frequency left out of this comparison could change
// without their hearing of it.
bool ClockFrequencies::operator==(const ClockFrequencies& o) const
{
    return sys == o.sys && cpu == o.cpu && hclk == o.hclk && pclk1 == o.pclk1 && pclk2 == o.pclk2 &&
           pclk3 == o.pclk3 && pclk4 == o.pclk4 && timers_apb1 == o.timers_apb1 &&
           timers_apb2 == o.timers_apb2 && usart234578 == o.usart234578;
}

Rcc::Rcc(Bus& bus, Scheduler& scheduler)
    : scheduler_(scheduler), hse_event_(scheduler, this), pll1_event_(scheduler, this)
{
    bus.map(kBase & ~0x3FFu, 0x400, this);
    // HSIRDY is set here for good: CR writes preserve it and update() does not clear it, so a
    // switch to HSI succeeds at once.
    regs_[CR / 4] = HSION | HSIRDY | HSIDIVF | D1CKRDY | D2CKRDY;
    regs_[PLLCKSELR / 4] = 0x02020200;
    regs_[PLLCFGR / 4] = 0x01FF0000;
    regs_[PLL1DIVR / 4] = 0x01010280;
    regs_[0x38 / 4] = 0x01010280;  // PLL2DIVR
    regs_[0x40 / 4] = 0x01010280;  // PLL3DIVR
    update(0);
}

// Jumps to the running configuration without the start-up and lock delays. With a 10 MHz crystal:
// 10 / 5 * 480 / 2 = 480 MHz system clock, 240 MHz hclk, 120 MHz APB buses and 240 MHz timers. If
// the crystal is not ready, PLL1 is not either, and update() leaves the switch pending.
void Rcc::force_operating_state()
{
    regs_[CR / 4] |= HSEON | PLL1ON;
    hse_ready_ = crystal_ && crystal_start_ <= scheduler_.now();
    pll1_ready_ = hse_ready_ && pll1_locks_;
    regs_[PLLCKSELR / 4] = (regs_[PLLCKSELR / 4] & ~0x3F3u) | (5u << 4) | 2u;
    regs_[PLLCFGR / 4] = (regs_[PLLCFGR / 4] & ~0xFu) | (1u << 2) | 1u | (7u << 16);
    regs_[PLL1DIVR / 4] = (1u << 24) | (1u << 16) | (1u << 9) | 479u;
    regs_[PLL1FRACR / 4] = 0;
    regs_[D1CFGR / 4] = 0x48;   // D1CPRE /1, D1PPRE /2, HPRE /2
    regs_[D2CFGR / 4] = 0x440;  // D2PPRE1 /2, D2PPRE2 /2
    regs_[D3CFGR / 4] = 0x40;   // D3PPRE /2
    regs_[CFGR / 4] = (regs_[CFGR / 4] & ~0x7u) | 3u | (1u << 15);
    update(scheduler_.now());
}

uint32_t Rcc::read(uint32_t offset, unsigned size, Time)
{
    // The modulo keeps this lookup inside the array even for an offset that the next test rejects.
    const uint32_t word = regs_[(offset & ~3u) / 4 % regs_.size()];
    if (offset >= regs_.size() * 4) {
        return 0;
    }
    return size == 4 ? word : (word >> ((offset & 3) * 8)) & 0xFF;
}

void Rcc::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (size != 4 || offset >= regs_.size() * 4) {
        return;
    }
    uint32_t& r = regs_[offset / 4];
    const bool pll1_on = regs_[CR / 4] & PLL1ON;
    switch (offset) {
    case CR: {
        const uint32_t old = r;
        r = (value & ~kCrReadOnly) | (old & kCrReadOnly);
        // The oscillator that clocks the system cannot be switched off.
        const uint32_t sws = (regs_[CFGR / 4] >> 3) & 7;
        // SWS, the source in use, counts here and not SW, the one requested: until the switch has
        // happened the old source must keep running.
        if (sws == 0) r |= HSION;
        if (sws == 2) r |= HSEON;
        if (sws == 3) r |= PLL1ON;
        if ((r & HSEON) && !(old & HSEON) && crystal_) {
            hse_event_.schedule(std::max(now + kHseStartup, crystal_start_));
        }
        if (!(r & HSEON)) {
            hse_ready_ = false;
            // Without the cancel, a start-up already under way would still report the crystal
            // ready after it was switched off.
            hse_event_.cancel();
        }
        if ((r & PLL1ON) && !(old & PLL1ON)) {
            pll1_ready_ = false;
            // If the PLL is enabled before its crystal is ready, no lock is scheduled here;
            // on_hse_ready() does it later.
            if (pll1_locks_ && pll1_input_ok()) {
                pll1_event_.schedule(now + kPllLock);
            }
        }
        if (!(r & PLL1ON)) {
            pll1_ready_ = false;
            pll1_event_.cancel();
        }
        break;
    }
    case PLLCKSELR:
    case PLLCFGR:
    case PLL1DIVR:
    case PLL1FRACR:
        // The PLL's configuration is frozen while it runs.
        if (!pll1_on || offset == PLL1FRACR) {
            r = value;
        }
        break;
    case CFGR:
        // SWS is status: software's value for it is dropped, and update() alone moves it.
        r = (r & (7u << 3)) | (value & ~(7u << 3));
        break;
    default:
        r = value;
        break;
    }
    // The mirrored enable flags are renewed before update(), so listeners called from there
    // already find them current.
    for (const EnableMirror& m : mirrors_) {
        if (m.offset == offset) {
            *m.flag = (r & m.mask) != 0;
        }
    }
    update(now);
}

void Rcc::on_hse_ready(Time now)
{
    // Must be set before pll1_input_ok() is asked, which reads it.
    hse_ready_ = true;
    if ((regs_[CR / 4] & PLL1ON) && !pll1_ready_ && !pll1_event_.pending() && pll1_locks_ && pll1_input_ok()) {
        pll1_event_.schedule(now + kPllLock);
    }
    update(now);
}

void Rcc::on_pll1_lock(Time now)
{
    // The input is checked again because it may have gone during the lock time.
    pll1_ready_ = pll1_input_ok();
    update(now);
}

bool Rcc::pll1_input_ok() const
{
    const uint32_t sel = regs_[PLLCKSELR / 4];
    const uint32_t divm = (sel >> 4) & 0x3F;
    switch (sel & 3) {
    case 0: return divm != 0;  // HSI always runs here
    case 1: return divm != 0 && (regs_[CR / 4] & CSION);
    case 2: return divm != 0 && hse_ready_;
    default: return false;
    }
}

uint64_t Rcc::pll1_p_hz() const
{
    const uint32_t sel = regs_[PLLCKSELR / 4];
    const uint32_t divm = (sel >> 4) & 0x3F;
    if (!pll1_ready_ || divm == 0 || !(regs_[PLLCFGR / 4] & (1u << 16))) {
        return 0;
    }
    uint64_t in = 0;
    switch (sel & 3) {
    case 0: in = (hsi_hz_ >> ((regs_[CR / 4] >> 3) & 3)); break;
    case 1: in = 4'000'000; break;
    case 2: in = kHseCrystalHz; break;
    default: return 0;
    }
    const uint32_t divr = regs_[PLL1DIVR / 4];
    // The fields hold the factor less one: 479 means N = 480.
    const uint64_t n = (divr & 0x1FF) + 1;
    const uint64_t p = ((divr >> 9) & 0x7F) + 1;
    uint64_t frac = 0;
    if (regs_[PLLCFGR / 4] & 1u) {
        frac = (regs_[PLL1FRACR / 4] >> 3) & 0x1FFF;
    }
    // VCO = in / M * (N + FRACN / 8192)
    const unsigned __int128 vco_x8192 = static_cast<unsigned __int128>(in) * (n * 8192 + frac) / divm;
    // Dividing by M only after multiplying keeps the fraction of in / M. With 10 MHz, M = 5, N =
    // 480, FRACN = 4096 and P = 2, the VCO runs at 961 MHz and the result is 480.5 MHz.
    return static_cast<uint64_t>(vco_x8192 / 8192 / p);
}

void Rcc::update(Time now)
{
    uint32_t& cr = regs_[CR / 4];
    cr &= ~(HSERDY | PLL1RDY | CSIRDY | HSI48RDY);
    if (hse_ready_) cr |= HSERDY;
    if (pll1_ready_) cr |= PLL1RDY;
    if (cr & CSION) cr |= CSIRDY;
    if (cr & HSI48ON) cr |= HSI48RDY;

    // The switch happens once the selected source is ready.
    uint32_t& cfgr = regs_[CFGR / 4];
    const uint32_t sw = cfgr & 7;
    const bool ready = (sw == 0 && (cr & HSIRDY)) || (sw == 1 && (cr & CSIRDY)) ||
                       (sw == 2 && (cr & HSERDY)) || (sw == 3 && (cr & PLL1RDY));
    if (ready) {
        cfgr = (cfgr & ~(7u << 3)) | (sw << 3);
    }
    // A source that stopped under the system clock falls back to HSI (as the
    // clock security system would); it keeps the model from running at 0 Hz.
    const uint32_t sws = (cfgr >> 3) & 7;
    const bool sws_ready = (sws == 0) || (sws == 1 && (cr & CSIRDY)) || (sws == 2 && (cr & HSERDY)) ||
                           (sws == 3 && (cr & PLL1RDY));
    // SW keeps the request, so a later update() returns to that source once it is ready again.
    if (!sws_ready) {
        cfgr &= ~(7u << 3);
        cr |= HSION;
    }

    ClockFrequencies c;
    switch ((cfgr >> 3) & 7) {
    case 0: c.sys = (hsi_hz_ >> ((cr >> 3) & 3)); break;
    case 1: c.sys = 4'000'000; break;
    case 2: c.sys = kHseCrystalHz; break;
    case 3: c.sys = pll1_p_hz(); break;
    default: break;
    }
    const uint32_t d1 = regs_[D1CFGR / 4], d2 = regs_[D2CFGR / 4], d3 = regs_[D3CFGR / 4];
    // Each clock is shifted from the one before it, so this order matters; the helpers mask their
    // codes, which lets the registers be passed with higher bits still in place.
    c.cpu = c.sys >> core_shift(d1 >> 8);
    c.hclk = c.cpu >> core_shift(d1);
    c.pclk3 = c.hclk >> apb_shift(d1 >> 4);
    const unsigned s1 = apb_shift(d2 >> 4), s2 = apb_shift(d2 >> 8);
    c.pclk1 = c.hclk >> s1;
    c.pclk2 = c.hclk >> s2;
    c.pclk4 = c.hclk >> apb_shift(d3 >> 4);
    const bool timpre = cfgr & (1u << 15);
    c.timers_apb1 = timer_clock(c.hclk, c.pclk1, s1, timpre);
    c.timers_apb2 = timer_clock(c.hclk, c.pclk2, s2, timpre);
    switch (regs_[D2CCIP2R / 4] & 7) {
    case 0: c.usart234578 = c.pclk1; break;
    case 3: c.usart234578 = (hsi_hz_ >> ((cr >> 3) & 3)); break;
    case 4: c.usart234578 = 4'000'000; break;
    default: c.usart234578 = 0; break;
    }
    if (!(c == clocks_)) {
        // Stored before the calls, so that a listener asking for the frequencies gets the new
        // ones.
        clocks_ = c;
        for (ClockListener* l : listeners_) {
            l->clocks_changed(now);
        }
    }
}

}  // namespace sim
