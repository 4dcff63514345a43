// Idle polling loops: the main loop of a firmware that waits for its
// interrupts spins through the same few instructions millions of times a
// second. One iteration that ends where it began with the same registers,
// that changed no byte of RAM (every store of the image passes store(),
// which sees whether it changes anything), touched no peripheral and was not
// interrupted, is repeated identically until the next event of the board
// changes something.
// Those iterations are counted (time and instructions) instead of emulated;
// the first event still falls inside an iteration that is emulated, so what
// the image does is the same instruction for instruction.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "cortex_m7.h"

namespace emu {

namespace {
constexpr uint32_t kMaxBlocksPerIteration = 64;
constexpr uint32_t kMaxBackoff = 4095;
constexpr std::size_t kCoreRegisters = 16;  // R0-R12, SP, LR, xPSR: read by every probe
}  // namespace

void CortexM7::read_idle_registers(IdleRegisters& out, bool all)
{
    // The core registers and xPSR; with `all` the special ones too, and the
    // FP registers where CONTROL.FPCA says an FP instruction ran since the
    // last exception entry.
    static int ids[kIdleRegisters] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,       UC_ARM_REG_R3,      UC_ARM_REG_R4,      UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,       UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,       UC_ARM_REG_XPSR,    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK,
        UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_MSP, UC_ARM_REG_FPSCR};
    constexpr int kCore = kCoreRegisters, kSpecial = 21, kControl = 16;
    if (ids[kIdleRegisters - 1] == 0) {
        for (int i = 0; i < 16; ++i) {
            ids[kSpecial + 1 + i] = UC_ARM_REG_D0 + i;
        }
    }
    void* ptrs[kIdleRegisters];
    out.fill(0);
    for (int i = 0; i < kIdleRegisters; ++i) {
        ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc_, ids, ptrs, all ? kSpecial : kCore);
    if (all && (out[kControl] & 4)) {
        uc_reg_read_batch(uc_, ids + kSpecial, ptrs + kSpecial, kIdleRegisters - kSpecial);
    }
}

void CortexM7::start_probe(uint32_t address, bool all_registers, const IdleRegisters* registers)
{
    probe_.active = true;
    probe_.resting = false;
    probe_.all_registers = all_registers;
    probe_.fp_or_special = false;
    probe_.pc = address;
    probe_.blocks = 0;
    probe_.seen.clear();
    probe_.instructions = instructions_;
    probe_.bus_accesses = bus_accesses_;
    probe_.ram_changes = ram_changes_;
    probe_.exceptions = exceptions_taken_;
    if (registers != nullptr) {
        probe_.registers = *registers;
    } else {
        read_idle_registers(probe_.registers, all_registers);
    }
}

// Called at each block of thread mode, before it runs. Once a loop is found,
// probes start only at its blocks, and after a skip only an exception (or a
// departure from the loop) makes the next probe worth its cost.
void CortexM7::watch_idle_loop(uint32_t address, const BlockInfo& block)
{
    const bool disturbed = probe_.exceptions != exceptions_taken_ || probe_.bus_accesses != bus_accesses_ ||
                           probe_.ram_changes != ram_changes_;
    if (probe_.active && disturbed && !loop_blocks_.empty()) {
        probe_.active = false;  // an exception came: wait for a block of the loop
        probe_.blocks = 0;
    }
    if (!probe_.active) {
        if (probe_.wait > 0) {
            --probe_.wait;
            return;
        }
        if (probe_.resting && !disturbed && board_.now() < probe_.rest_until) {
            return;  // skipped up to the next event already
        }
        // A probe may start at any block of the known loop: an iteration
        // from there ends there. (Where an exception returned to is no
        // block start the loop comes back to.)
        const bool in_loop = std::find(loop_blocks_.begin(), loop_blocks_.end(), address) != loop_blocks_.end();
        if (!loop_blocks_.empty() && !in_loop && ++probe_.blocks <= kMaxBlocksPerIteration) {
            return;  // on the way back into the loop
        }
        if (in_loop && !enough_time_to_skip()) {
            probe_.blocks = 0;
            return;  // the next event comes before a probe could pay off
        }
        start_probe(address, in_loop && idle_all_registers_);
    } else if (disturbed || ++probe_.blocks > kMaxBlocksPerIteration) {
        if (probe_.blocks > kMaxBlocksPerIteration) {
            loop_blocks_.clear();  // not a loop (any more)
        }
        // A busy wait on a peripheral fails every probe: the next one waits
        // for twice as many blocks each time, up to kMaxBackoff.
        probe_.active = false;
        probe_.blocks = 0;
        probe_.wait = probe_.backoff;
        probe_.backoff = std::min(2 * probe_.backoff + 1, kMaxBackoff);
        return;
    } else if (address == probe_.pc) {
        if (probe_.fp_or_special && !probe_.all_registers) {
            start_probe(address, true);  // the next iteration compares everything
        } else {
            IdleRegisters now;
            read_idle_registers(now, probe_.all_registers);
            const uint64_t iteration = instructions_ - probe_.instructions;
            const std::size_t compared = probe_.all_registers ? now.size() : kCoreRegisters;
            if (std::equal(now.begin(), now.begin() + compared, probe_.registers.begin()) && iteration > 0) {
                loop_blocks_.swap(probe_.seen);
                idle_all_registers_ = probe_.all_registers;
                idle_iteration_ = iteration;
                skip_idle_iterations(iteration);
                probe_.active = false;
                probe_.resting = true;
                probe_.blocks = 0;
                probe_.backoff = 0;
                return;
            }
            start_probe(address, probe_.all_registers, &now);  // this iteration starts as that one ended
        }
    }
    // This block runs within the iteration being probed.
    probe_.fp_or_special = probe_.fp_or_special || block.fp || block.special;
    probe_.seen.push_back(address);
}

// A probe takes one iteration, and a skip needs two more before the next
// event (see skip_idle_iterations).
bool CortexM7::enough_time_to_skip() const
{
    const unsigned __int128 needed = static_cast<unsigned __int128>(3 * idle_iteration_) * ps_per_instruction_q32_;
    const sim::Time next = std::min(board_.scheduler.next(), stop_at_), now = board_.now();
    return next > now && (static_cast<unsigned __int128>(next - now) << 32) > needed + frac_;
}

void CortexM7::skip_idle_iterations(uint64_t iteration)
{
    if (ps_per_instruction_q32_ == 0) {
        return;
    }
    // Whole iterations that end before the next event, less one: the event
    // falls inside an emulated iteration, at the block it would have hit.
    const sim::Time limit = std::min(board_.scheduler.next(), stop_at_);
    const sim::Time now = board_.now();
    if (limit <= now) {
        return;
    }
    const unsigned __int128 span = (static_cast<unsigned __int128>(limit - now) << 32);
    if (span <= frac_) {
        return;
    }
    const uint64_t fit = static_cast<uint64_t>((span - frac_ - 1) / ps_per_instruction_q32_);
    const uint64_t whole = fit / iteration;
    if (whole < 2) {
        return;
    }
    const uint64_t n = (whole - 1) * iteration;
    probe_.rest_until = limit;
    instructions_ += n;
    skipped_ += n;
    advance(n);
}

}  // namespace emu
