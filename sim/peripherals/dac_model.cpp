/*
 * Turns word accesses to a two-channel DAC's registers into output codes and voltages as functions
 * of time. Data writes of every alignment end in load, which keeps a 12-bit code and, unless the
 * channel waits for a trigger, has transfer send it off with an arrival time. No event marks the
 * arrival: settle completes it at the next clocked access, and output_code works it out for itself
 * in between.
 */
#include "dac_model.h"

namespace sim {

namespace {
constexpr uint32_t CR = 0x00, SWTRGR = 0x04, DHR12R1 = 0x08, DHR12L1 = 0x0C, DHR8R1 = 0x10, DHR12R2 = 0x14,
                   DHR12L2 = 0x18, DHR8R2 = 0x1C, DHR12RD = 0x20, DHR12LD = 0x24, DHR8RD = 0x28, DOR1 = 0x2C,
                   DOR2 = 0x30, SR = 0x34, SHRR = 0x4C;
// SHHR resets to 1 (one LSI cycle of hold time).
constexpr uint32_t kShhrReset = 0x00010001;
}  // namespace

Dac1Model::Dac1Model(Bus& bus, Rcc& rcc) : rcc_(rcc)
{
    bus.map(kBase, 0x400, this);
    // SHHR is entry (0x48 - 0x34) / 4 = 5 of plain_, which starts at SR.
    plain_[(0x48 - SR) / 4] = kShhrReset;
}

void Dac1Model::settle(Time now)
{
    for (Channel& c : channels_) {
        if (c.pending_at <= now) {
            c.dor = c.pending;
            c.pending_at = kNever;
        }
    }
}

// Gives what settle would leave in dor but changes nothing, so the output can be looked at without
// a register access first.
uint32_t Dac1Model::output_code(int channel, Time now) const
{
    const Channel& c = channel_(channel);
    return c.pending_at <= now ? c.pending : c.dor;
}

double Dac1Model::voltage(int channel, Time now) const
{
    if (!enabled(channel)) {
        return 0.0;
    }
    // Code 2048 gives 1.65 V; the highest code, 4095, stays one step below the reference.
    return kReferenceVolts * static_cast<double>(output_code(channel, now)) / 4096.0;
}

// Copies dhr, so a later write to a triggered channel does not alter the code on its way. A
// transfer begun before the last one has arrived replaces it. At 0 Hz there is no period to wait
// for, and the code arrives at once.
void Dac1Model::transfer(int channel, Time now)
{
    Channel& c = channel_(channel);
    const uint64_t hz = rcc_.clocks().pclk1;
    c.pending = c.dhr;
    c.pending_at = hz ? now + time_of_tick(1, hz) : now;
}

void Dac1Model::load(int channel, uint32_t code, Time now)
{
    Channel& c = channel_(channel);
    // The mask also drops the other channel's half, which dual-register writes leave in the upper
    // bits.
    c.dhr = code & 0xFFF;
    c.written_at = now;
    if (!triggered(channel)) {
        transfer(channel, now);
    }
}

uint32_t Dac1Model::read(uint32_t offset, unsigned size, Time now)
{
    if (size != 4) {
        throw BusFault("DAC1: only word accesses are modelled", kBase + offset);
    }
    if (!clocked()) {
        return 0;
    }
    settle(now);
    const uint32_t d1 = channels_[0].dhr, d2 = channels_[1].dhr;
    switch (offset) {
    case CR: return cr_;
    case SWTRGR: return 0;  // the trigger bits clear themselves
    case DHR12R1: return d1;
    case DHR12L1: return d1 << 4;
    case DHR8R1: return d1 >> 4;
    case DHR12R2: return d2;
    case DHR12L2: return d2 << 4;
    case DHR8R2: return d2 >> 4;
    case DHR12RD: return d1 | (d2 << 16);
    case DHR12LD: return (d1 << 4) | (d2 << 20);
    case DHR8RD: return (d1 >> 4) | ((d2 >> 4) << 8);
    case DOR1: return channels_[0].dor;
    case DOR2: return channels_[1].dor;
    default:
        if (offset >= SR && offset <= SHRR) {
            return plain_[(offset - SR) / 4];
        }
        return 0;
    }
}

void Dac1Model::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (size != 4) {
        throw BusFault("DAC1: only word accesses are modelled", kBase + offset);
    }
    if (!clocked()) {
        return;  // writes to an unclocked peripheral are lost
    }
    settle(now);
    switch (offset) {
    // A transfer already on its way still arrives if this turns the trigger on.
    case CR: cr_ = value; break;
    case SWTRGR:
        for (int ch = 1; ch <= 2; ++ch) {
            if (((value >> (ch - 1)) & 1u) && triggered(ch)) {
                transfer(ch, now);
            }
        }
        break;
    case DHR12R1: load(1, value, now); break;
    case DHR12L1: load(1, value >> 4, now); break;
    case DHR8R1: load(1, (value & 0xFF) << 4, now); break;
    case DHR12R2: load(2, value, now); break;
    case DHR12L2: load(2, value >> 4, now); break;
    case DHR8R2: load(2, (value & 0xFF) << 4, now); break;
    case DHR12RD:
        load(1, value, now);
        load(2, value >> 16, now);
        break;
    case DHR12LD:
        // For 0xABC01230 the shifts and load's mask give 0x123 to channel 1 and 0xABC to channel
        // 2.
        load(1, value >> 4, now);
        load(2, value >> 20, now);
        break;
    case DHR8RD:
        load(1, (value & 0xFF) << 4, now);
        load(2, ((value >> 8) & 0xFF) << 4, now);
        break;
    case DOR1:
    case DOR2: break;  // read-only
    case SR:
        // The underrun flags (bits 13, 29) clear by writing 1; nothing sets them here.
        plain_[0] &= ~(value & 0x20002000u);
        break;
    default:
        if (offset > SR && offset <= SHRR) {
            plain_[(offset - SR) / 4] = value;
        }
        break;
    }
}

}  // namespace sim
