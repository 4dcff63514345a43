// A debugger's hold on the emulated core. Breakpoints are exits of the
// instruction emulator: its translation ends a block before an exit, and a
// run stops on reaching one. A step is a run with one exit, the instruction
// after the current one; the first block begun after the step's own (a
// branch, an exception entry or return) stops it too. Stores to RAM pass
// store(), peripheral accesses bus_read/bus_write, and loads of RAM reach a
// hook where a watched range is read: an access of a watched range is made
// and stops the run before the next block (as the core's own watchpoints
// stop it a few instructions after the access).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "cortex_m7.h"

namespace emu {

namespace {
constexpr uint64_t kRunEnd = CortexM7::kTrampolineBase + 0xFFE;  // where no run gets to
bool wide_instruction(uint16_t first) { return (first & 0xF800) >= 0xE800; }
}  // namespace

void CortexM7::enable_debugging()
{
    if (debugging_) {
        return;
    }
    if (uc_ctl_exits_enable(uc_) != UC_ERR_OK) {
        throw std::runtime_error("emulator: no exits for breakpoints");
    }
    debugging_ = true;
    idle_skipping_ = skip_idle_loops;
    set_exits();
}

void CortexM7::hold_changed()
{
    // Counted repetitions of an idle loop would pass over a breakpoint or
    // a watched access: while the debugger holds any, every block runs.
    const bool hold = stepping_ || !breakpoints_.empty() || !watchpoints_.empty();
    const bool skip = idle_skipping_ && !hold;
    if (skip != skip_idle_loops) {
        skip_idle_loops = skip;
        stop_recording();
        probe_.active = false;
        probe_.blocks = 0;
    }
}

void CortexM7::set_exits()
{
    std::vector<uint64_t> exits{kRunEnd};
    if (stepping_) {
        uint16_t first = 0;
        try {
            read_ram_bytes(pc_ & ~1u, &first, 2);
        } catch (const std::exception&) {
            // no code there: the step faults on its fetch
        }
        exits.push_back((pc_ & ~1u) + (wide_instruction(first) ? 4 : 2));
    } else {
        exits.insert(exits.end(), breakpoints_.begin(), breakpoints_.end());
    }
    uc_ctl_set_exits(uc_, exits.data(), exits.size());
    // Blocks translated before know nothing of the new exits, and those
    // translated at an old one still stop there: both are translated anew.
    // (A flush of all would clear the emulator's whole code buffer, which
    // takes a second.) A block ended by an exit has no size: the range
    // reaches below it.
    for (const std::vector<uint64_t>* list : {&exits_, &exits}) {
        for (uint64_t a : *list) {
            uc_ctl_remove_cache(uc_, a - 4, a + 4);
        }
    }
    exits_ = exits;
}

void CortexM7::retranslate_all()
{
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
    for (const Ram& r : ram_) {
        if (r.mapped) {
            uc_ctl_remove_cache(uc_, r.base, r.base + r.bytes.size());
        }
    }
}

void CortexM7::set_breakpoints(const std::vector<uint32_t>& addresses)
{
    breakpoints_.clear();
    for (uint32_t a : addresses) {
        breakpoints_.push_back(a & ~1u);
    }
    std::sort(breakpoints_.begin(), breakpoints_.end());
    breakpoints_.erase(std::unique(breakpoints_.begin(), breakpoints_.end()), breakpoints_.end());
    set_exits();
    hold_changed();
}

bool CortexM7::at_breakpoint(uint32_t address) const
{
    return std::binary_search(breakpoints_.begin(), breakpoints_.end(), address & ~1u);
}

void CortexM7::set_watchpoints(const std::vector<Watchpoint>& watchpoints)
{
    for (uint64_t h : watch_load_hooks_) {
        uc_hook_del(uc_, h);
    }
    watch_load_hooks_.clear();
    watchpoints_ = watchpoints;
    watching_ = !watchpoints_.empty();
    for (const Watchpoint& w : watchpoints_) {
        if (w.read && w.address < kPeripheralBase) {
            uc_hook h = 0;
            if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&CortexM7::on_watched_load), this,
                            w.address, w.address + w.size - 1) == UC_ERR_OK) {
                watch_load_hooks_.push_back(h);
            }
        }
    }
    retranslate_all();  // loads reach a hook only from code translated after it came
    hold_changed();
}

bool CortexM7::watched(uint32_t address, unsigned size, bool write)
{
    if (debug_stop_.kind != DebugStop::Kind::none) {
        return false;
    }
    for (const Watchpoint& w : watchpoints_) {
        const bool overlaps = address < w.address + w.size && w.address < address + size;
        if (overlaps && (write ? w.write : w.read)) {
            debug_stop_ = {DebugStop::Kind::watch, std::max(address, w.address), write};
            return true;
        }
    }
    return false;
}

void CortexM7::on_watched_load(uc_struct*, int, uint64_t address, int size, int64_t, void* self)
{
    auto* core = static_cast<CortexM7*>(self);
    if (core->watched(static_cast<uint32_t>(address), static_cast<unsigned>(size), false)) {
        core->watch_pending_ = true;
    }
}

bool CortexM7::debug_stopped(int error)
{
    watch_pending_ = false;
    if (debug_stop_.kind != DebugStop::Kind::none) {
        return true;
    }
    if (error == UC_ERR_OK && !stopping_ && !sleeping_ && at_breakpoint(pc_)) {
        debug_stop_.kind = DebugStop::Kind::breakpoint;
        return true;
    }
    return false;
}

bool CortexM7::step()
{
    if (fault_) {
        return false;
    }
    debug_stop_ = {};
    sleeping_ = false;  // a step of a sleeping core executes the next instruction
    const uint32_t from = pc_ & ~1u;
    stepping_ = true;
    step_blocks_ = 0;
    hold_changed();
    set_exits();
    const sim::Time stop_at = stop_at_;
    stop_at_ = sim::kNever;
    stopping_ = false;
    const uc_err e = uc_emu_start(uc_, pc_ | 1, kRunEnd, 0, 0);
    pc_ = reg(UC_ARM_REG_PC);
    if (code_in_ram_) {
        allow_stores_in_ram();
    }
    // The step was a WFI: the next run sleeps first.
    sleeping_ = e == UC_ERR_OK && (pc_ - from == 2 || pc_ - from == 4) && after_wfi(pc_);
    stepping_ = false;
    stop_at_ = stop_at;
    set_exits();
    hold_changed();
    if (fault_) {
        return false;
    }
    if (!debug_stopped(e)) {
        if (e != UC_ERR_OK) {
            raise_fault("emulation stopped", pc_, uc_strerror(e));
            return false;
        }
        debug_stop_.kind = DebugStop::Kind::step;
    }
    return true;
}

uint64_t CortexM7::debug_register(int id) const
{
    if (id >= UC_ARM_REG_D0 && id <= UC_ARM_REG_D31) {
        uint64_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    return id == UC_ARM_REG_PC ? pc_ & ~1u : reg(id);  // the emulator's PC is set when a run starts
}

void CortexM7::set_debug_register(int id, uint64_t value)
{
    if (id >= UC_ARM_REG_D0 && id <= UC_ARM_REG_D31) {
        uc_reg_write(uc_, id, &value);
    } else {
        set_reg(id, static_cast<uint32_t>(value));
    }
    if (id == UC_ARM_REG_PC) {
        pc_ = static_cast<uint32_t>(value) & ~1u;
        sleeping_ = false;  // moved on by the debugger
    }
    // What is kept of them between blocks is read anew.
    masks_known_ = false;
    fp_known_ = false;
    stop_recording();
    probe_.active = false;
}

bool CortexM7::debug_read(uint32_t address, uint8_t* out, uint32_t size)
{
    for (uint32_t done = 0; done < size;) {
        const uint32_t a = address + done;
        if (a - kFlashBase < kFlashSize) {
            const uint32_t n = std::min(size - done, kFlashBase + kFlashSize - a);
            std::memcpy(out + done, &flash_[a - kFlashBase], n);
            done += n;
        } else if (const uint8_t* p = ram_at(a, 1)) {
            out[done++] = *p;
        } else if (a - kPeripheralBase < kPeripheralSpan || a - kSystemBase < kSystemSpan) {
            // As the core reads them: a word where one is aligned, else bytes.
            probe_.active = false;  // what an idle loop polls may change
            const bool word = (a & 3) == 0 && size - done >= 4;
            try {
                const uint32_t v = board_.bus.read(a, word ? 4 : 1, board_.now());
                std::memcpy(out + done, &v, word ? 4 : 1);
            } catch (const std::exception&) {
                return false;
            }
            done += word ? 4 : 1;
        } else {
            return false;
        }
    }
    return true;
}

void CortexM7::debug_reset()
{
    fault_.reset();  // a broken reset vector of the image file is no more
    reset();
}

bool CortexM7::debug_write(uint32_t address, const uint8_t* in, uint32_t size)
{
    bool code_written = false;
    for (uint32_t done = 0; done < size;) {
        const uint32_t a = address + done;
        if (a - kFlashBase < kFlashSize) {
            // The debugger's flash writes (a load) replace the code: what
            // was translated and decoded of it goes.
            const uint32_t n = std::min(size - done, kFlashBase + kFlashSize - a);
            std::memcpy(&flash_[a - kFlashBase], in + done, n);
            for (uint32_t h = (a - kFlashBase) / 2; h <= (a - kFlashBase + n - 1) / 2; ++h) {
                flash_blocks_[h] = BlockInfo{};
            }
            uc_ctl_remove_cache(uc_, a, a + n);
            done += n;
            code_written = true;
        } else if (ram_at(a, 1) != nullptr) {
            if (!write_memory(a, in + done, 1)) {
                return false;
            }
            ++done;
        } else if (a - kPeripheralBase < kPeripheralSpan || a - kSystemBase < kSystemSpan) {
            probe_.active = false;
            const bool word = (a & 3) == 0 && size - done >= 4;
            uint32_t v = 0;
            std::memcpy(&v, in + done, word ? 4 : 1);
            try {
                board_.bus.write(a, v, word ? 4 : 1, board_.now());
            } catch (const std::exception&) {
                return false;
            }
            done += word ? 4 : 1;
        } else {
            return false;
        }
    }
    if (code_written) {
        find_exclusive_windows();  // the LDREX found in the old code are no more
        image_symbols_ = false;
        handlers_ = {};
    }
    return true;
}

}  // namespace emu
