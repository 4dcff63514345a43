// Idle polling loops: the main loop of a firmware that waits for its
// interrupts spins through the same few instructions millions of times a
// second. One iteration that ends where it began with the same registers,
// that changed no byte of RAM (every store of the image passes store(),
// which sees whether it changes anything), touched no peripheral and was not
// interrupted, is repeated identically until an exception is entered.
// Those iterations are counted (time and instructions) instead of emulated,
// block by block up to the block at which the exception is due: the core
// continues there with the registers the probe saw at that block, so what
// the image does is the same instruction for instruction.
//
// After the exception the loop is resumed without a new probe if it comes
// back at one of its blocks with that block's registers, and the RAM it
// reads before writing it is what it was. For that a probe of a known loop
// records its loads (with a load hook) and its stores. Loops with FP, MSR,
// CPS, MRS or exclusive instructions, or that poll a peripheral, are probed
// again after every exception.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "cortex_m7.h"
#include "early_stop.h"

namespace emu {

namespace {
constexpr uint32_t kMaxBlocksPerIteration = 64;
constexpr uint32_t kMaxBackoff = 4095;
constexpr std::size_t kMaxAccesses = 256;   // recorded per iteration, beyond which it is not reused
constexpr std::size_t kCoreRegisters = 16;  // R0-R12, SP, LR, xPSR: read by every probe
constexpr std::size_t kXpsr = 15;
constexpr int kSpecial = 21, kControl = 16, kAllRegisters = 38;
// The basic frame's words as IdleRegisters indices: R0-R3, R12, LR, SP (in
// the slot of the return address), xPSR.
constexpr std::size_t kFrameOrder[8] = {0, 1, 2, 3, 12, 14, 13, kXpsr};

// The registers of IdleRegisters, in its order: the core ones, CONTROL,
// the masks, MSP, FPSCR, then D0-D15.
const int* idle_register_ids()
{
    static int ids[kAllRegisters] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,       UC_ARM_REG_R3,      UC_ARM_REG_R4,      UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,       UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,       UC_ARM_REG_XPSR,    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK,
        UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_MSP, UC_ARM_REG_FPSCR};
    if (ids[kAllRegisters - 1] == 0) {
        for (int i = 0; i < 16; ++i) {
            ids[kSpecial + 1 + i] = UC_ARM_REG_D0 + i;
        }
    }
    return ids;
}

// The `size` bytes at `host` are those of `value` (little-endian).
bool holds(const uint8_t* host, uint64_t value, uint8_t size)
{
    uint64_t now = 0;
    switch (size) {
    case 1: std::memcpy(&now, host, 1); break;
    case 2: std::memcpy(&now, host, 2); break;
    case 4: std::memcpy(&now, host, 4); break;
    default: std::memcpy(&now, host, 8); break;
    }
    return now == value;
}

// Writes the `size` bytes of `value` (little-endian) at `host`.
void put_bytes(uint8_t* host, uint64_t value, uint8_t size)
{
    switch (size) {
    case 1: std::memcpy(host, &value, 1); break;
    case 2: std::memcpy(host, &value, 2); break;
    case 4: std::memcpy(host, &value, 4); break;
    default: std::memcpy(host, &value, 8); break;
    }
}

template <class Registers>
bool same_registers(const Registers& a, const Registers& b, bool all)
{
    return std::equal(a.begin(), a.begin() + (all ? a.size() : kCoreRegisters), b.begin());
}
}  // namespace

void CortexM7::read_idle_registers(IdleRegisters& out, bool all)
{
    // The core registers and xPSR; with `all` the special ones too, and the
    // FP registers where CONTROL.FPCA says an FP instruction ran since the
    // last exception entry.
    static_assert(kIdleRegisters == kAllRegisters);
    const int* ids = idle_register_ids();
    void* ptrs[kIdleRegisters];
    out.fill(0);
    for (int i = 0; i < kIdleRegisters; ++i) {
        ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, all ? kSpecial : kCoreRegisters);
    if (all && (out[kControl] & 4)) {
        uc_reg_read_batch(uc_, const_cast<int*>(ids) + kSpecial, ptrs + kSpecial, kIdleRegisters - kSpecial);
    }
}

void CortexM7::start_probe(uint32_t address, bool all_registers, const IdleRegisters* registers, bool record)
{
    probe_.active = true;
    probe_.recording = record;
    probe_.load_hooked = true;
    probe_.all_registers = all_registers;
    probe_.fp_or_special = false;
    probe_.reusable = true;
    probe_.pc = address;
    probe_.blocks = 0;
    probe_.seen.clear();
    probe_.accesses.clear();
    probe_.instructions = instructions_;
    probe_.bus_accesses = bus_accesses_ - steady_reads_;
    probe_.steady_reads = steady_reads_;
    probe_.events = board_.scheduler.fired();
    probe_.ram_changes = ram_changes_;
    probe_.exceptions = exceptions_taken_;
    if (registers != nullptr) {
        probe_.registers = *registers;
    } else {
        read_idle_registers(probe_.registers, all_registers);
    }
}

// Called at each block of thread mode, before it runs. Once a loop is found,
// probes start only at its blocks.
bool CortexM7::watch_idle_loop(uint32_t address, const BlockInfo& block)
{
    const bool disturbed = probe_.exceptions != exceptions_taken_ ||
                           probe_.bus_accesses != bus_accesses_ - steady_reads_ || probe_.ram_changes != ram_changes_;
    if (probe_.active && disturbed && !loop_.blocks.empty()) {
        stop_recording();
        probe_.active = false;  // an exception came: wait for a block of the loop
        probe_.blocks = 0;
    }
    if (!probe_.active && std::exchange(probe_.armed, false)) {
        if (address == probe_.pc) {
            start_probe(address, false, nullptr, true);
            return probe_block(address, block);
        }
    }
    if (!probe_.active) {
        if (probe_.wait > 0) {
            --probe_.wait;
            return false;
        }
        const bool in_loop = loop_block_at(address);
        if (loop_.reusable && in_loop) {
            IdleRegisters now;
            read_idle_registers(now, false);
            const int resume = resumable_block(address, now.data());
            if (resume >= 0) {
                return skip_to_next_exception(static_cast<std::size_t>(resume), reg(UC_ARM_REG_CONTROL));
            }
        }
        // A probe may start at any block of the known loop: an iteration
        // from there ends there. (Where an exception returned to is no
        // block start the loop comes back to.)
        if (!loop_.blocks.empty() && !in_loop && ++probe_.blocks <= kMaxBlocksPerIteration) {
            return false;  // on the way back into the loop
        }
        if (in_loop && !enough_time_to_skip()) {
            probe_.blocks = 0;
            return false;  // the next event comes before a probe could pay off
        }
        if (in_loop && loop_.recordable && arm_recording(address)) {
            return true;  // the block runs anew, translated with the load hook
        }
        start_probe(address, in_loop && loop_.all_registers, nullptr, in_loop && loop_.recordable);
    } else if (disturbed || ++probe_.blocks > kMaxBlocksPerIteration) {
        if (probe_.blocks > kMaxBlocksPerIteration) {
            loop_ = IdleLoop{};  // not a loop (any more)
        }
        // A busy wait on a peripheral fails every probe: the next one waits
        // for twice as many blocks each time, up to kMaxBackoff.
        stop_recording();
        probe_.active = false;
        probe_.blocks = 0;
        probe_.wait = probe_.backoff;
        probe_.backoff = std::min(2 * probe_.backoff + 1, kMaxBackoff);
        return false;
    } else if (address == probe_.pc) {
        if (probe_.fp_or_special && !probe_.all_registers) {
            start_probe(address, true);  // the next iteration compares everything
        } else {
            IdleRegisters now;
            read_idle_registers(now, probe_.all_registers);
            const uint64_t iteration = instructions_ - probe_.instructions;
            // A loop that polls is idle only if no event changed what it read.
            const bool polls = probe_.steady_reads != steady_reads_;
            if (same_registers(now, probe_.registers, probe_.all_registers) && iteration > 0 &&
                !(polls && probe_.events != board_.scheduler.fired())) {
                loop_.polls = polls;
                loop_.instructions = iteration;
                adopt_loop();
                return skip_to_next_exception(0, reg(UC_ARM_REG_CONTROL));
            }
            // This iteration starts as that one ended.
            start_probe(address, probe_.all_registers, &now, probe_.recording);
        }
    }
    return probe_block(address, block);
}

// This block runs within the iteration being probed.
bool CortexM7::probe_block(uint32_t address, const BlockInfo& block)
{
    probe_.fp_or_special = probe_.fp_or_special || block.fp || block.special;
    probe_.reusable = probe_.reusable && !block.reads_state;
    probe_.load_hooked = probe_.load_hooked && block.load_hooked;
    LoopBlock seen{address, block.size, block.instructions, {}};
    if (probe_.seen.empty()) {
        seen.registers = probe_.registers;
    } else {
        read_idle_registers(seen.registers, probe_.all_registers);
    }
    probe_.seen.push_back(seen);
    return false;
}

// ------------------------------------------------ recording the accesses

// Loads of translated code reach a hook only if the hook existed when the
// code was translated, and then all of them take the slow path. So the hook
// is added at the first recording and stays; blocks translated before are
// translated anew, once, when a recording first needs them. (Deleted, a hook
// would linger in the emulator's lists until the emulation returns, and its
// blocks' retranslations pile up in its code buffer.) True if the block is
// to run anew for that; the probe then starts there.
bool CortexM7::arm_recording(uint32_t address)
{
    if (load_hook_ == 0) {
        uc_hook hook = 0;
        // Over the memories below the peripherals only: their loads are the ones recorded.
        if (uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&CortexM7::on_load), this, 0,
                        kPeripheralBase - 1) != UC_ERR_OK) {
            return false;
        }
        load_hook_ = hook;
    }
    bool anew = false;
    for (const LoopBlock& b : loop_.blocks) {
        BlockInfo& i = info(b.address, b.size);
        if (!i.load_hooked) {
            uc_ctl_remove_cache(uc_, b.address, b.address + b.size);
            i.load_hooked = true;
            anew = true;
        }
    }
    if (!anew) {
        return false;
    }
    probe_.armed = true;
    probe_.pc = address;
    set_reg(UC_ARM_REG_PC, address | 1);
    return true;
}

void CortexM7::stop_recording()
{
    probe_.armed = false;
    probe_.recording = false;
}

void CortexM7::on_load(uc_struct*, int, uint64_t address, int size, int64_t, void* self)
{
    auto* core = static_cast<CortexM7*>(self);
    IdleProbe& p = core->probe_;
    if (p.recording && p.active && !p.seen.empty() && p.accesses.size() < kMaxAccesses &&
        core->ram_at(static_cast<uint32_t>(address), static_cast<std::size_t>(size)) != nullptr) {
        p.accesses.push_back({static_cast<uint16_t>(p.seen.size() - 1), true, static_cast<uint8_t>(size),
                              static_cast<uint32_t>(address)});
    }
}

// ------------------------------------------------------ the loop found

void CortexM7::adopt_loop()
{
    loop_.blocks.swap(probe_.seen);
    loop_.all_registers = probe_.all_registers;
    // Reusable if every block of the iteration called the load hook, and
    // the iteration depends on nothing but registers and RAM.
    const bool recorded = probe_.recording && probe_.load_hooked && probe_.accesses.size() < kMaxAccesses;
    loop_.recordable = probe_.reusable && !probe_.fp_or_special && !probe_.all_registers && !loop_.polls;
    loop_.reusable = recorded && loop_.recordable;
    loop_.accesses.swap(probe_.accesses);
    // Every iteration leaves these bytes as they are now: it changed none.
    loop_.bytes.assign(8 * loop_.accesses.size(), 0);
    loop_.stores.clear();
    for (std::size_t i = 0; i < loop_.accesses.size(); ++i) {
        const RamAccess& a = loop_.accesses[i];
        read_ram_bytes(a.address, &loop_.bytes[8 * i], a.size);
        if (!a.load) {
            loop_.stores.push_back(ram_bytes(i));
        }
    }
    loop_.exposed.assign(loop_.blocks.size(), {});
    loop_.exposed_known.assign(loop_.blocks.size(), false);
    stop_recording();
    probe_.active = false;
    probe_.blocks = 0;
    probe_.backoff = 0;
}

CortexM7::RamBytes CortexM7::ram_bytes(std::size_t access)
{
    const RamAccess& a = loop_.accesses[access];
    RamBytes r{ram_at(a.address, a.size), 0, a.block, a.size};
    std::memcpy(&r.value, &loop_.bytes[8 * access], 8);
    return r;
}

// The loads of an iteration from block `start` whose bytes it has not
// stored itself before: what it reads of the RAM it finds.
const std::vector<CortexM7::RamBytes>& CortexM7::exposed_loads(std::size_t start)
{
    if (!loop_.exposed_known[start]) {
        std::vector<RamBytes> exposed;
        std::vector<std::pair<uint32_t, uint32_t>> written;  // [begin, end)
        const auto visit = [&](std::size_t i) {
            const RamAccess& a = loop_.accesses[i];
            if (!a.load) {
                written.push_back({a.address, a.address + a.size});
                return;
            }
            bool covered = true;
            for (uint32_t byte = a.address; byte < a.address + a.size && covered; ++byte) {
                covered = std::any_of(written.begin(), written.end(),
                                      [&](const auto& w) { return byte >= w.first && byte < w.second; });
            }
            if (!covered) {
                exposed.push_back(ram_bytes(i));
            }
        };
        for (std::size_t i = 0; i < loop_.accesses.size(); ++i) {
            if (loop_.accesses[i].block >= start) {
                visit(i);
            }
        }
        for (std::size_t i = 0; i < loop_.accesses.size(); ++i) {
            if (loop_.accesses[i].block < start) {
                visit(i);
            }
        }
        loop_.exposed[start] = std::move(exposed);
        loop_.exposed_known[start] = true;
    }
    return loop_.exposed[start];
}

// The index of the loop's block at `address` if the loop, resumed there
// with the core registers `now`, repeats as it did: that block's registers,
// and the bytes it reads before writing them unchanged. -1 otherwise.
int CortexM7::resumable_block(uint32_t address, const uint64_t* core)
{
    for (std::size_t i = 0; i < loop_.blocks.size(); ++i) {
        const IdleRegisters& seen = loop_.blocks[i].registers;
        if (loop_.blocks[i].address != address || !std::equal(seen.begin(), seen.begin() + kCoreRegisters, core)) {
            continue;
        }
        const std::vector<RamBytes>& loads = loop_.exposed_known[i] ? loop_.exposed[i] : exposed_loads(i);
        const bool unchanged =
            std::all_of(loads.begin(), loads.end(), [](const RamBytes& r) { return holds(r.host, r.value, r.size); });
        return unchanged ? static_cast<int>(i) : -1;
    }
    return -1;
}

bool CortexM7::loop_block_at(uint32_t address) const
{
    return std::any_of(loop_.blocks.begin(), loop_.blocks.end(),
                       [&](const LoopBlock& b) { return b.address == address; });
}

bool CortexM7::resume_idle_loop(uint32_t address, const PendingReturn& pending)
{
    const uint32_t* frame = pending.words;
    if (!skip_idle_loops || stores_in_ram_ || !active_.empty() || probe_.active || probe_.armed ||
        !loop_.reusable) {
        return false;
    }
    // R0-R3, R12, LR and xPSR as the frame gave them back; R4-R11 as the
    // handler left them.
    uint64_t now[kCoreRegisters];
    for (int i = 0; i < 8; ++i) {
        now[4 + i] = pending.leaving->r4_r11[i];
    }
    for (int i = 0; i < 8; ++i) {
        now[kFrameOrder[i]] = frame[i];
    }
    now[13] = pending.sp;
    const int at = resumable_block(address, now);
    return at >= 0 && skip_to_next_exception(static_cast<std::size_t>(at), pending.control, &pending);
}

// ---------------------------------------------------------- skipping

// A probe takes one iteration, and should leave one more to skip.
bool CortexM7::enough_time_to_skip() const
{
    const unsigned __int128 needed = static_cast<unsigned __int128>(2 * loop_.instructions) * ps_per_instruction_q32_;
    const sim::Time next = std::min(board_.scheduler.next(), stop_at_), now = board_.now();
    return next > now && (static_cast<unsigned __int128>(next - now) << 32) > needed + frac_;
}

uint64_t CortexM7::instructions_before_next_event() const
{
    const sim::Time limit = std::min(board_.scheduler.next(), stop_at_), now = board_.now();
    if (limit <= now) {
        return 0;
    }
    const unsigned __int128 span = (static_cast<unsigned __int128>(limit - now) << 32);
    if (span <= frac_) {
        return 0;
    }
    const unsigned __int128 left = span - frac_ - 1;
    return left >> 64 ? static_cast<uint64_t>(left / ps_per_instruction_q32_)
                      : static_cast<uint64_t>(left) / ps_per_instruction_q32_;
}

bool CortexM7::after_wfi(uint32_t pc) const
{
    uint16_t h[2] = {};
    try {
        read_ram_bytes((pc & ~1u) - 4, h, sizeof h);
    } catch (const std::exception&) {
        return false;
    }
    return h[1] == 0xBF30 || (h[0] == 0xF3AF && h[1] == 0x8003);  // WFI, WFI.W
}

bool CortexM7::sleep_until_interrupt()
{
    // An interrupt that would preempt wakes the core; with PRIMASK set it is
    // not taken, and the code after the WFI runs. Sleep executes nothing:
    // the clock moves to the event itself, not to an instruction's end.
    while (board_.nvic.best_pending_priority() >= execution_priority()) {
        if (board_.now() >= stop_at_ || sim::early_stop_requested()) {
            return false;
        }
        board_.scheduler.run_until(std::min(board_.scheduler.next(), stop_at_));
    }
    sleeping_ = false;
    return true;
}

bool CortexM7::event_within(uint64_t instructions) const
{
    const unsigned __int128 total = static_cast<unsigned __int128>(instructions) * ps_per_instruction_q32_ + frac_;
    return board_.scheduler.next() <= board_.now() + static_cast<sim::Time>(total >> 32);
}

// At the loop's block `start`, where no exception is due: the iterations
// and blocks up to the one where an exception is due (or the run stops, or,
// for a loop that polls, a block whose start would fire an event) are
// counted, as block() would count them, and the core continues there.
bool CortexM7::skip_to_next_exception(std::size_t start, uint32_t control, const PendingReturn* pending)
{
    const std::size_t n = loop_.blocks.size();
    const auto due = [&](std::size_t block) {
        return exception_due(static_cast<uint32_t>(loop_.blocks[block].registers[kXpsr]));
    };
    if (ps_per_instruction_q32_ == 0 || loop_.instructions == 0 || due(start)) {
        return false;
    }
    uint64_t skipped = 0, passed = 0;
    std::size_t at = start;
    for (;;) {
        // While no exception pending could be entered, only an event of the
        // board makes one due: the whole iterations and then the blocks that
        // end before the next event are counted at once, then the block
        // across it. Otherwise block by block (the IT state may hold it off).
        if (!exception_enterable()) {
            const uint64_t fit = instructions_before_next_event();
            const uint64_t whole = fit / loop_.instructions;
            uint64_t ahead = whole * loop_.instructions;
            passed += whole * n;
            while (ahead + loop_.blocks[at].instructions <= fit) {
                ahead += loop_.blocks[at].instructions;
                ++passed;
                at = at + 1 == n ? 0 : at + 1;
            }
            if (ahead > 0) {
                skipped += ahead;
                advance(ahead);
            }
        }
        if (loop_.polls && event_within(loop_.blocks[at].instructions)) {
            break;  // the block is to read what the event leaves
        }
        skipped += loop_.blocks[at].instructions;
        ++passed;
        advance(loop_.blocks[at].instructions);
        at = at + 1 == n ? 0 : at + 1;
        if (board_.now() >= stop_at_ || due(at)) {
            break;
        }
    }
    if (passed == 0) {
        return false;
    }
    instructions_ += skipped;
    skipped_ += skipped;
    // The loop's stores over what was skipped: an iteration leaves RAM as
    // the probe found it, whatever was there when it was resumed.
    for (const RamBytes& s : loop_.stores) {
        const std::size_t from_start = s.block >= start ? s.block - start : s.block + n - start;
        if (passed >= n || from_start < passed) {
            put_bytes(s.host, s.value, s.size);
        }
    }
    move_to(start, at, board_.now() < stop_at_ && due(at), control, pending);
    return true;
}

// The core, at block `from` of the loop with its registers (R4-R11 only,
// with a return pending), continues at block `to` with the registers the
// probe saw there: with `enter`, into the exception due there, as block()
// would enter it.
void CortexM7::move_to(std::size_t from, std::size_t to, bool enter_here, uint32_t control,
                       const PendingReturn* pending)
{
    const LoopBlock& block = loop_.blocks[to];
    const IdleRegisters& was = loop_.blocks[from].registers;
    const IdleRegisters& now = block.registers;
    const int* ids = idle_register_ids();
    // One call of the instruction emulator writes them all, the entry's too.
    RegisterBatch batch;
    fp_known_ = fp_known_ && !loop_.all_registers;  // such a loop's registers include FPSCR and D0-D15
    // The registers that differ; with a return pending, all but R4-R11,
    // which the core holds; entry sets R12, SP, LR, xPSR and CONTROL (and
    // MSP with SP) itself.
    const int count = loop_.all_registers ? kIdleRegisters : static_cast<int>(kCoreRegisters);
    constexpr uint64_t kHeld = 0xFF0, kSetByEntry = 0x1F000 | (uint64_t{1} << 20);
    const uint64_t all = (uint64_t{1} << count) - 1;
    // With a return pending, all but R4-R11 are written whatever they hold:
    // only those are compared.
    uint64_t writes = pending != nullptr ? all & ~kHeld : 0;
    for (uint64_t compared = all & ~writes; compared != 0; compared &= compared - 1) {
        const int i = __builtin_ctzll(compared);
        writes |= static_cast<uint64_t>(was[i] != now[i]) << i;
    }
    if (enter_here) {
        writes &= ~kSetByEntry;
    }
    for (; writes != 0; writes &= writes - 1) {
        const int i = __builtin_ctzll(writes);
        batch.add(ids[i], now[i]);
    }
    if (pending != nullptr && !enter_here && control != pending->leaving->control) {
        batch.add(UC_ARM_REG_CONTROL, control);
    }
    if (pending != nullptr && pending->fp) {
        add_fp_registers(batch, pending->words + 8);
    }
    sp_lowered_ = false;
    if (!enter_here) {
        batch.add(UC_ARM_REG_PC, block.address | 1);
        write(batch);
        return;
    }
    uint32_t words[26];  // the FP area only filled by enter()
    for (int i = 0; i < 8; ++i) {
        words[i] = static_cast<uint32_t>(now[kFrameOrder[i]]);
    }
    // SP and CONTROL are as the return found them: the move does not write them.
    if (!enter(board_.nvic.best_pending(), block.address, words,
               loop_.all_registers ? static_cast<uint32_t>(now[kControl]) : control, &batch,
               pending != nullptr ? pending->leaving : nullptr)) {
        write(batch);  // not entered: a fault stopped the run
    }
}

}  // namespace emu
