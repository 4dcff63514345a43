#include "cortex_m7.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "early_stop.h"

namespace emu {

namespace {

constexpr uint32_t kRamProtection = UC_PROT_READ | UC_PROT_EXEC;  // stores come to on_memory_event
constexpr uint32_t kStackPaint = 0xDEADBEEF;

void check(uc_err e, const char* what)
{
    if (e != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(e));
    }
}

// A 32-bit Thumb instruction starts with 0b11101, 0b11110 or 0b11111.
bool wide(uint16_t first) { return (first & 0xF800) >= 0xE800; }

// Instructions that move SP down: PUSH, SUB SP, MOV SP, STMDB/VPUSH/STR/STRD
// with SP written back. SP is read after them only.
bool lowers_sp(uint16_t first, uint16_t second)
{
    if (!wide(first)) {
        return (first & 0xFE00) == 0xB400 || (first & 0xFF80) == 0xB080 ||
               ((first & 0xFF00) == 0x4600 && (((first >> 4) & 8) | (first & 7)) == 13);
    }
    const bool rd_sp = (second & 0x0F00) == 0x0D00;
    return first == 0xE92D || first == 0xED2D || first == 0xE96D || (first == 0xF84D && rd_sp) ||
           ((first & 0xFBEF) == 0xF1AD && rd_sp) || ((first & 0xFBFF) == 0xF2AD && rd_sp) ||
           (first == 0xEBAD && rd_sp);
}

// MSR and CPS: the instructions that write PRIMASK, BASEPRI, FAULTMASK,
// CONTROL or MSP in thread mode.
bool writes_special(uint16_t first) { return (first & 0xFFE0) == 0xB660 || (first & 0xFFF0) == 0xF380; }

// MRS, and the exclusive accesses with CLREX: what they give depends on more
// than RAM and the core registers (TBB and TBH share an encoding; they only
// cost an idle loop its reuse).
bool reads_state(uint16_t first, uint16_t second)
{
    return first == 0xF3EF || (first & 0xFFE0) == 0xE840 || (first & 0xFFE0) == 0xE8C0 ||
           (first == 0xF3BF && second == 0x8F2F);
}

// Coprocessor space with coprocessor 10 or 11: the FP instructions.
bool floating_point(uint16_t first, uint16_t second)
{
    return (first & 0xEC00) == 0xEC00 && ((second >> 8) & 0xE) == 0xA;
}

}  // namespace

CortexM7::CortexM7(sim::Board& board, const ElfImage& image)
    : board_(board), image_(image), flash_(kFlashSize, 0xFF), flash_blocks_(kFlashSize / 2)
{
    ram_.push_back({kDtcmBase, std::vector<uint8_t>(kDtcmSize, 0), false});
    for (const MemoryRegion& r : kPlainRam) {
        ram_.push_back({r.base, std::vector<uint8_t>(r.size, 0), false});
    }
    dtcm_ = ram_.front().bytes.data();
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
    // The destructor does not run for a constructor that throws.
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M7), "CPU model");
        map_memory();
        load(image);
        find_exclusive_windows();
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CortexM7::on_block), this, 1, 0),
              "block hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&CortexM7::on_interrupt), this, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&CortexM7::on_memory_event), this,
                          1, 0),
              "memory hook");
        reset();
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

CortexM7::~CortexM7() { uc_close(uc_); }

void CortexM7::map_memory()
{
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
    // Every load and store that leaves the translated code's fast path
    // (each store to RAM, see map_ram, and each peripheral access) looks up
    // its memory in the instruction emulator's sorted list of mappings, by
    // bisection, starting from the middle. With the trampolines, the flash,
    // the DTCM and the two peripheral windows, the DTCM is that middle: a
    // store there is found at the first step (at the third with the four
    // other RAMs mapped too, about a fifth of a store's cost). So those are
    // mapped on their first access, which an image that never uses them
    // never makes (on_memory_event).
    map_ram(ram_.front());
    check(uc_mmio_map(uc_, kPeripheralBase, kPeripheralSpan, &CortexM7::mmio_read, &peripherals_,
                      &CortexM7::mmio_write, &peripherals_),
          "peripherals");
    check(uc_mmio_map(uc_, kSystemBase, kSystemSpan, &CortexM7::mmio_read, &system_, &CortexM7::mmio_write,
                      &system_),
          "system");
    // The emulator's own code: the exclusive monitor is cleared on exception
    // entry and return by running CLREX on the way.
    check(uc_mem_map(uc_, kTrampolineBase, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "trampolines");
    const uint16_t code[] = {
        0xF3BF, 0x8F2F,  // entry: clrex
        0x4760,          //        bx r12 (the handler; R12 is in the frame)
        0xBF00,
        0xF3BF, 0x8F2F,  // return: clrex
        0xE8BD, 0x9000,  //         pop {r12, pc}
    };
    check(uc_mem_write(uc_, kTrampolineBase, code, sizeof code), "trampolines");
}

void CortexM7::map_ram(Ram& r)
{
    // The RAM is ours, and read-only to the instruction emulator: the guest's
    // stores come to on_memory_event, which makes them. Its own store path to
    // writable RAM looks for translated code to invalidate on every store
    // (about four allocations each); ours is a copy. Code run from RAM ends
    // this (allow_stores_in_ram). Only uc_mem_protect makes the pages
    // read-only to translated stores; mapped read-only, they would still take
    // that path.
    check(uc_mem_map_ptr(uc_, r.base, r.bytes.size(), UC_PROT_ALL, r.bytes.data()), "RAM");
    if (!stores_in_ram_) {
        check(uc_mem_protect(uc_, r.base, r.bytes.size(), kRamProtection), "RAM");
    }
    r.mapped = true;
}

bool CortexM7::map_on_demand(uint64_t address)
{
    for (Ram& r : ram_) {
        if (!r.mapped && address >= r.base && address - r.base < r.bytes.size()) {
            map_ram(r);  // the access is made anew, now that it finds the RAM
            return true;
        }
    }
    return false;
}

void CortexM7::load(const ElfImage& image)
{
    for (const Segment& s : image.segments()) {
        if (s.bytes.empty()) {
            continue;  // zero-filled at reset by the image itself
        }
        const uint64_t end = uint64_t(s.address) + s.bytes.size();
        if (s.address < kFlashBase || end > uint64_t(kFlashBase) + kFlashSize) {
            char text[96];
            std::snprintf(text, sizeof text, "image: a segment at 0x%08X lies outside the flash", s.address);
            throw ImageError(text);
        }
        std::memcpy(flash_.data() + (s.address - kFlashBase), s.bytes.data(), s.bytes.size());
    }
    const auto top = image.find("_stack_top"), size = image.find("_stack_size");
    if (top && size) {
        stack_top_ = top->value;
        stack_bottom_ = top->value - size->value;
    }
}

// The exclusive monitor matters only to code between an LDREX and its STREX.
// Exceptions whose return address lies there pass through CLREX on entry and
// return; all others go straight to the handler and back, which saves the
// emulator two blocks per exception. A halfword that merely looks like an
// LDREX (data in the code) only costs that detour.
void CortexM7::find_exclusive_windows()
{
    constexpr uint32_t kWindow = 128;  // the longest LDREX-to-STREX distance assumed, in bytes
    exclusive_window_.assign(kFlashSize / 2, false);
    for (uint32_t i = 0; i + 1 < kFlashSize / 2; ++i) {
        uint16_t h;
        std::memcpy(&h, &flash_[2 * i], 2);
        if ((h & 0xFFF0) == 0xE850 || (h & 0xFFF0) == 0xE8D0) {  // LDREX; LDREXB/H/D (and TBB/TBH)
            for (uint32_t k = i; k < i + kWindow / 2 && k < kFlashSize / 2; ++k) {
                exclusive_window_[k] = true;
            }
        }
    }
}

bool CortexM7::in_exclusive_window(uint32_t address) const
{
    return address - kFlashBase < kFlashSize && exclusive_window_[(address - kFlashBase) >> 1];
}

void CortexM7::reset()
{
    // The stack region is painted so that its high-water mark can be read.
    if (stack_top_ > stack_bottom_ && stack_bottom_ >= kDtcmBase && stack_top_ <= kDtcmBase + kDtcmSize) {
        for (uint32_t a = stack_bottom_; a < stack_top_; a += 4) {
            std::memcpy(dtcm_ + (a - kDtcmBase), &kStackPaint, 4);
        }
    }
    // The core boots with VTOR at the boot address, the start of flash.
    board_.bus.write(0xE000ED08, kFlashBase, 4, board_.now());
    uint32_t sp, pc;
    std::memcpy(&sp, &flash_[0], 4);
    std::memcpy(&pc, &flash_[4], 4);
    set_reg(UC_ARM_REG_MSP, sp);
    set_reg(UC_ARM_REG_SP, sp);
    pc_ = pc;
    sleeping_ = false;
    if (!(pc & 1) || pc < kFlashBase || pc >= kFlashBase + kFlashSize) {
        raise_fault("HardFault taken", pc & ~1u, "the reset vector is not a Thumb address in flash");
    }
}

uint32_t CortexM7::reg(int id) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void CortexM7::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

uint32_t CortexM7::core_register(unsigned n) const
{
    static const int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
                                UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    return n < 16 ? reg(ids[n]) : 0;
}

std::size_t CortexM7::count_function(uint32_t start, uint32_t end)
{
    counted_.push_back({start & ~1u, end & ~1u, 0, 0});
    // Blocks described before count from now on.
    for (std::size_t i = 0; i < flash_blocks_.size(); ++i) {
        flash_blocks_[i].counted = counted_at(kFlashBase + 2 * static_cast<uint32_t>(i));
    }
    for (auto& [a, b] : other_blocks_) {
        b.counted = counted_at(a);
    }
    return counted_.size() - 1;
}

const uint8_t* CortexM7::ram_elsewhere(uint32_t address, std::size_t size) const
{
    for (const Ram& r : ram_) {
        if (address >= r.base && address - r.base + uint64_t(size) <= r.bytes.size()) {
            return r.bytes.data() + (address - r.base);
        }
    }
    return nullptr;
}

void CortexM7::read_ram_bytes(uint32_t address, void* out, std::size_t size) const
{
    // The flash first: the vector table is read there at every exception entry.
    if (address >= kFlashBase && address - kFlashBase + size <= kFlashSize) {
        std::memcpy(out, &flash_[address - kFlashBase], size);
        return;
    }
    if (const uint8_t* p = ram_at(address, size)) {
        std::memcpy(out, p, size);
        return;
    }
    if (uc_mem_read(uc_, address, out, size) != UC_ERR_OK) {
        throw std::runtime_error("read of unmapped image memory");
    }
}

uint32_t CortexM7::stack_high_water() const
{
    uint32_t a = stack_bottom_;
    for (; a < stack_top_; a += 4) {
        uint32_t v;
        std::memcpy(&v, ram_at(a, 4), 4);
        if (v != kStackPaint) {
            break;
        }
    }
    return stack_top_ - a;
}

// ------------------------------------------------------------ running

bool CortexM7::run_until(sim::Time t)
{
    stop_at_ = t;
    if (debugging_ && !fault_ && board_.now() < t && at_breakpoint(pc_)) {
        // Off the breakpoint (an exit, where a run would stop at once) by one step.
        if (!step() || debug_stop_.kind != DebugStop::Kind::step) {
            return !fault_;
        }
        debug_stop_ = {};
    }
    while (!fault_ && board_.now() < stop_at_) {
        if (sleeping_ && !sleep_until_interrupt()) {
            break;  // still asleep at the run's end
        }
        stopping_ = false;
        const uc_err e = uc_emu_start(uc_, pc_ | 1, kTrampolineBase + 0xFFE, 0, 0);
        pc_ = reg(UC_ARM_REG_PC);
        if (completion_.pending) {
            complete_access();
        }
        if (code_in_ram_) {
            allow_stores_in_ram();
        }
        if (fault_) {
            break;
        }
        // The instruction emulator stops after a WFI, with nothing else to say.
        sleeping_ = e == UC_ERR_OK && !stopping_ && after_wfi(pc_);
        if (debugging_ && debug_stopped(e)) {
            break;
        }
        if (e != UC_ERR_OK) {
            raise_fault("emulation stopped", pc_, uc_strerror(e));
        } else if (!stopping_ && !sleeping_) {
            raise_fault("emulation stopped", pc_, "the core left the image");
        }
    }
    return !fault_;
}

CortexM7::BlockInfo& CortexM7::info_elsewhere(uint32_t address, uint32_t size)
{
    BlockInfo* b = nullptr;
    for (auto& [a, i] : other_blocks_) {
        if (a == address && i.size == size) {
            b = &i;
        }
    }
    if (b == nullptr) {
        other_blocks_.push_back({address, {}});
        b = &other_blocks_.back().second;
    }
    return b->size == size && b->instructions != 0 ? *b : describe(*b, address, size);
}

CortexM7::BlockInfo& CortexM7::describe(BlockInfo& b, uint32_t address, uint32_t size)
{
    std::vector<uint16_t> h(size / 2 + 2, 0);
    uc_mem_read(uc_, address, h.data(), size);
    BlockInfo fresh;
    fresh.size = static_cast<uint16_t>(size);
    fresh.load_hooked = load_hook_ != 0;  // translated after the hook came
    for (uint32_t i = 0; i < size / 2;) {
        ++fresh.instructions;
        fresh.lowers_sp = fresh.lowers_sp || lowers_sp(h[i], h[i + 1]);
        fresh.special = fresh.special || writes_special(h[i]);
        if (wide(h[i])) {
            fresh.fp = fresh.fp || floating_point(h[i], h[i + 1]);
            fresh.reads_state = fresh.reads_state || reads_state(h[i], h[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
    }
    fresh.counted = counted_at(address);
    b = fresh;
    return b;
}

int16_t CortexM7::counted_at(uint32_t address) const
{
    for (std::size_t i = 0; i < counted_.size(); ++i) {
        if (address >= counted_[i].start && address < counted_[i].end) {
            return static_cast<int16_t>(i);
        }
    }
    return -1;
}

void CortexM7::clock_changed(uint64_t hz)
{
    hz_ = hz;
    ps_per_instruction_q32_ = hz ? static_cast<uint64_t>((static_cast<unsigned __int128>(sim::kS) << 32) / hz) : 0;
}

void CortexM7::stop_here()
{
    // The block does not run: the next run starts with it.
    stopping_ = true;
    uc_emu_stop(uc_);
}

void CortexM7::on_block(uc_struct*, uint64_t address, uint32_t size, void* self)
{
    auto* core = static_cast<CortexM7*>(self);
    try {
        core->block(static_cast<uint32_t>(address), size);
    } catch (const std::exception&) {
        core->raise_caught_fault(static_cast<uint32_t>(address));
    }
}

void CortexM7::block(uint32_t address, uint32_t size)
{
    running_.size = 0;
    if (fault_) {
        stop_here();
        return;
    }
    if (board_.now() >= stop_at_ || sim::early_stop_requested()) {
        stop_at_ = std::min(stop_at_, board_.now());  // the run ends here
        stop_here();
        return;
    }
    const bool own = address >= kTrampolineBase && address < kTrampolineBase + 0x1000;
    // The step is made (the emulator's own CLREX steps are not the image's),
    // or a watched range was accessed.
    if (debugging_ && ((stepping_ && !own && step_blocks_++ > 0) || watch_pending_)) {
        stop_here();
        return;
    }
    const bool in_flash = address >= kFlashBase && address < kFlashBase + kFlashSize;
    if (!own && !in_flash && !stores_in_ram_) {
        code_in_ram_ = true;  // its stores must reach the emulator's own path first
        stop_here();
        return;
    }
    if (board_.nvic.best_pending_priority() < execution_priority() && try_take_exception(address)) {
        return;
    }
    if (own) {
        return;  // the emulator's CLREX steps are not the image's instructions
    }
    const BlockInfo& b = info(address, size);
    masks_known_ = masks_known_ && !b.special;
    // The rest of a block cut short by an exception: its time was counted.
    const uint32_t prepaid = prepaid_set_ != 0 ? take_prepaid(address, size, b.instructions) : 0;
    if (prepaid == 0 && active_.empty() && skip_idle_loops && !stores_in_ram_ && watch_idle_loop(address, b)) {
        return;  // repetitions of an idle loop were counted: the core continues elsewhere
    }
    if (b.fp && !fp_block(address, size)) {
        return;
    }
    const uint32_t instructions = b.instructions - prepaid;
    instructions_ += instructions;
    ++blocks_;
    if (!active_.empty()) {
        in_handler_[active_.back().exception] += instructions;
        handler_instructions_ += instructions;
    }
    if (b.counted >= 0) {
        FunctionCount& f = counted_[static_cast<std::size_t>(b.counted)];
        f.instructions += instructions;
        f.calls += address == f.start && prepaid == 0 ? 1 : 0;
    }
    if (sp_lowered_) {
        const uint32_t sp = reg(UC_ARM_REG_SP);
        lowest_sp_ = sp < lowest_sp_ ? sp : lowest_sp_;
    }
    sp_lowered_ = b.lowers_sp;
    if (block_hook) {
        block_hook(address);
    }
    running_ = {address, size, stores_seen()};
    advance(instructions);
}

bool CortexM7::fp_block(uint32_t address, uint32_t size)
{
    const uint32_t cpacr = board_.scs.cpacr();
    const uint32_t cp10 = (cpacr >> 20) & 3, cp11 = (cpacr >> 22) & 3;
    if (cp10 == 0 || cp10 == 2 || cp11 == 0 || cp11 == 2) {
        // Find the FP instruction itself for the report.
        std::vector<uint16_t> h(size / 2 + 2, 0);
        uc_mem_read(uc_, address, h.data(), size);
        uint32_t at = address;
        for (uint32_t i = 0; i < size / 2; i += wide(h[i]) ? 2 : 1) {
            if (wide(h[i]) && floating_point(h[i], h[i + 1])) {
                at = address + 2 * i;
                break;
            }
        }
        char text[80];
        std::snprintf(text, sizeof text, "CPACR is 0x%08X: CP10/CP11 give no access", cpacr);
        raise_fault("FP instruction with the FPU disabled (UsageFault NOCP)", at, text, 6);
        return false;
    }
    if (lazy_fp_address_ != 0) {
        preserve_fp_state(address);
    }
    fp_known_ = false;  // the block may change them
    return true;
}

// ---------------------------------------------------------- the bus

uint64_t CortexM7::mmio_read(uc_struct*, uint64_t offset, unsigned size, void* region)
{
    const auto* r = static_cast<const MmioRegion*>(region);
    return r->core->bus_read(r->base + static_cast<uint32_t>(offset), size);
}

void CortexM7::mmio_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* region)
{
    const auto* r = static_cast<const MmioRegion*>(region);
    r->core->bus_write(r->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

uint64_t CortexM7::bus_read(uint32_t address, unsigned size)
{
    if (fault_) {
        return 0;
    }
    ++bus_accesses_;
    if (watching_ && watched(address, size, false)) {
        watch_pending_ = true;
    }
    if (probe_.active) {
        steady_reads_ += board_.bus.steady_read(address, size) ? 1 : 0;  // only a probe asks
    }
    uint32_t value = 0;
    try {
        if (size == 2) {
            // The models take bytes and words; a halfword is two byte reads.
            value = board_.bus.read(address, 1, board_.now()) | board_.bus.read(address + 1, 1, board_.now()) << 8;
        } else {
            value = board_.bus.read(address, size, board_.now());
        }
    } catch (const std::exception&) {
        raise_caught_fault(reg(UC_ARM_REG_PC));
        return 0;
    }
    if (board_.nvic.best_pending_priority() < execution_priority()) {
        preempt_at_access(address, size, false, value);
    }
    return value;
}

void CortexM7::bus_write(uint32_t address, unsigned size, uint32_t value)
{
    if (fault_) {
        return;
    }
    ++bus_accesses_;
    ++bus_writes_;
    if (watching_ && watched(address, size, true)) {
        watch_pending_ = true;
    }
    try {
        if (size == 2) {
            board_.bus.write(address, value & 0xFF, 1, board_.now());
            board_.bus.write(address + 1, (value >> 8) & 0xFF, 1, board_.now());
        } else {
            board_.bus.write(address, value, size, board_.now());
        }
    } catch (const std::exception&) {
        raise_caught_fault(reg(UC_ARM_REG_PC));
        return;
    }
    if (board_.nvic.best_pending_priority() < execution_priority()) {
        preempt_at_access(address, size, true, value);
    }
}

void CortexM7::allow_stores_in_ram()
{
    // Code runs from RAM: stores there must invalidate what was translated
    // from it, which the instruction emulator's own store path does. The
    // idle probe no longer sees every store, so idle loops are emulated.
    for (Ram& r : ram_) {
        if (r.mapped) {
            check(uc_mem_protect(uc_, r.base, r.bytes.size(), UC_PROT_ALL), "RAM");
        }
    }
    stores_in_ram_ = true;  // and RAM mapped from now on is writable
    code_in_ram_ = false;
    stop_recording();
    probe_.active = false;
    loop_ = IdleLoop{};
}

namespace {
// Stores `value` at p unless it is there already; true if it changed.
template <class T>
bool put(uint8_t* p, int64_t value)
{
    T old, now = static_cast<T>(value);  // both little-endian
    std::memcpy(&old, p, sizeof old);
    std::memcpy(p, &now, sizeof now);
    return old != now;
}

// A store of `size` bytes at p: whether it changed what was there, or -1 for
// a size no store has.
inline int put_sized(uint8_t* p, int size, int64_t value)
{
    switch (size) {
    case 4: return put<uint32_t>(p, value);
    case 1: return put<uint8_t>(p, value);
    case 2: return put<uint16_t>(p, value);
    case 8: return put<uint64_t>(p, value);
    default: return -1;
    }
}
}  // namespace

bool CortexM7::store(uint32_t address, int size, int64_t value)
{
    // Most stores are to the DTCM, the stack's and the data's, with no
    // watchpoint set and no probe recording: those are made without a call.
    const uint32_t offset = address - kDtcmBase;
    if (offset > kDtcmSize - 8 || stores_in_ram_ || watching_ || probe_.recording) {
        return store_elsewhere(address, size, value);
    }
    uint8_t* p = dtcm_ + offset;
    if (!probe_.active) {
        // Whether a byte changed matters only to a probe (from its start on).
        switch (size) {
        case 4: std::memcpy(p, &value, 4); break;
        case 1: std::memcpy(p, &value, 1); break;
        case 2: std::memcpy(p, &value, 2); break;
        case 8: std::memcpy(p, &value, 8); break;
        default: return memory_fault(UC_MEM_WRITE_PROT, address, size);
        }
        ++ram_stores_;
        return true;
    }
    const int changed = put_sized(p, size, value);
    if (changed < 0) {
        return memory_fault(UC_MEM_WRITE_PROT, address, size);
    }
    ram_changes_ += static_cast<uint64_t>(changed);  // what the idle probe must know of
    ++ram_stores_;
    return true;
}

bool CortexM7::store_elsewhere(uint32_t address, int size, int64_t value)
{
    uint8_t* p = address - kDtcmBase <= kDtcmSize - 8 ? dtcm_ + (address - kDtcmBase)
                                                       : ram_at(address, static_cast<std::size_t>(size));
    if (p == nullptr || stores_in_ram_) {
        return memory_fault(UC_MEM_WRITE_PROT, address, size);
    }
    if (watching_ && watched(address, static_cast<unsigned>(size), true)) {
        watch_pending_ = true;  // made: the run stops before the next block
    }
    const int changed = put_sized(p, size, value);
    if (changed < 0) {
        return memory_fault(UC_MEM_WRITE_PROT, address, size);
    }
    ram_changes_ += static_cast<uint64_t>(changed);
    ++ram_stores_;
    if (probe_.recording && !probe_.seen.empty()) {
        const auto block = static_cast<uint16_t>(probe_.seen.size() - 1);
        probe_.accesses.push_back({block, false, static_cast<uint8_t>(size), address});
    }
    return true;
}

bool CortexM7::on_memory_event(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self)
{
    // A store to RAM, which is read-only to the instruction emulator; or the
    // first access of a RAM not mapped yet, or a fault.
    auto* core = static_cast<CortexM7*>(self);
    return type == UC_MEM_WRITE_PROT ? core->store(static_cast<uint32_t>(address), size, value)
                                     : core->unmapped_access(type, address, size);
}

bool CortexM7::unmapped_access(int type, uint64_t address, int size)
{
    const bool unmapped =
        type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_FETCH_UNMAPPED;
    try {
        if (unmapped && map_on_demand(address)) {
            return true;
        }
    } catch (const std::exception&) {
        raise_caught_fault(reg(UC_ARM_REG_PC));
        return false;
    }
    return memory_fault(type, address, size);
}

bool CortexM7::memory_fault(int type, uint64_t address, int size)
{
    const char* access = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch"
                         : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write"
                                                                                        : "read";
    char text[96];
    std::snprintf(text, sizeof text, "%s of %d bytes at 0x%08X, where no memory is", access, size,
                  static_cast<uint32_t>(address));
    if (type == UC_MEM_WRITE_PROT) {
        std::snprintf(text, sizeof text, "write of %d bytes at 0x%08X, which is read-only", size,
                      static_cast<uint32_t>(address));
    }
    if (!fault_) {
        raise_fault("bus fault", reg(UC_ARM_REG_PC), text);
    }
    return false;
}

}  // namespace emu
