// The firmware image on an emulated Cortex-M7: Unicorn executes the
// instructions, the board models of sim/ own the peripheral and system
// registers, and the exception model (entry, return, priorities from the
// board's NVIC) is ours, since the instruction emulator has none for M
// profile. Virtual time is the instruction count at the core clock.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "device_memory.h"
#include "elf_image.h"

struct uc_struct;

namespace emu {

// What stopped the image: it is reported, never hung on.
struct Fault {
    std::string what;     // e.g. "HardFault taken", "bus fault", "FP instruction with CPACR off"
    uint32_t pc = 0;      // the instruction (or, for a bus access, its block) at fault
    std::string handler;  // the handler reached or that the fault would enter
    std::string detail;   // one line of specifics
};

class CortexM7 {
public:
    static constexpr uint32_t kFlashBase = kFlash.base, kFlashSize = kFlash.size;
    static constexpr uint32_t kDtcmBase = kDtcm.base, kDtcmSize = kDtcm.size;
    // Peripherals and the private peripheral bus go to the board's bus.
    static constexpr uint32_t kPeripheralBase = 0x40000000, kSystemBase = 0xE0000000;
    static constexpr uint32_t kPeripheralSpan = 0x20000000, kSystemSpan = 0x00100000;
    // A page of the emulator's own code, where the device has nothing.
    static constexpr uint32_t kTrampolineBase = 0x00F00000;

    CortexM7(sim::Board& board, const ElfImage& image);
    ~CortexM7();
    CortexM7(const CortexM7&) = delete;
    CortexM7& operator=(const CortexM7&) = delete;

    // Runs the image until virtual time t. False once a fault stopped it.
    bool run_until(sim::Time t);
    const std::optional<Fault>& fault() const { return fault_; }

    // Called after each exception entry (before the handler's first
    // instruction, its registers set) and after each return (before the
    // code returned to runs; the core's registers are not yet restored).
    std::function<void(int exception, bool entry)> exception_hook;
    // Called before each block of the image's code runs, with its address
    // (an observer: it may read registers and RAM, pend interrupts on the
    // board, but not change the core's registers).
    std::function<void(uint32_t address)> block_hook;

    // R0..R12, SP (13), LR (14), PC (15) as the core holds them now.
    uint32_t core_register(unsigned n) const;
    // The exception being handled, 0 in thread mode.
    int active_exception() const { return active_.empty() ? 0 : active_.back().exception; }

    // Instructions executed within [start, end), and the entries at start:
    // the cost of one function (its callees not included; repetitions of an
    // idle loop that are counted, not emulated, are not seen here). Functions
    // counted do not overlap: a block counts to the first that holds it.
    struct FunctionCount {
        uint32_t start = 0, end = 0;
        uint64_t calls = 0, instructions = 0;
    };
    std::size_t count_function(uint32_t start, uint32_t end);  // returns its index
    const FunctionCount& function_count(std::size_t index) const { return counted_[index]; }
    // Instructions executed in handler mode, all exceptions together.
    uint64_t handler_instructions() const { return handler_instructions_; }

    // The image's RAM, read as the firmware left it.
    template <class T>
    T read_ram(uint32_t address) const
    {
        T v{};
        if (address - kDtcmBase <= kDtcmSize - sizeof v) {
            std::memcpy(&v, dtcm_ + (address - kDtcmBase), sizeof v);  // the firmware's variables
        } else {
            read_ram_bytes(address, &v, sizeof v);
        }
        return v;
    }
    void read_ram_bytes(uint32_t address, void* out, std::size_t size) const;

    uint64_t instructions() const { return instructions_; }
    uint64_t taken(int exception) const { return taken_[exception]; }
    // Instructions executed inside the given exception's handler (nested
    // handlers counted to their own).
    uint64_t instructions_in(int exception) const { return in_handler_[exception]; }
    // Bytes of the main stack ever written, from the paint left at reset.
    uint32_t stack_high_water() const;
    uint32_t lowest_sp() const { return lowest_sp_; }
    // Entries that found FP state active (CONTROL.FPCA) in the preempted code.
    uint64_t fp_frames() const { return fp_frames_; }
    // Blocks emulated, stores of the image to RAM and its peripheral accesses.
    uint64_t blocks() const { return blocks_; }
    uint64_t ram_stores() const { return ram_stores_; }
    uint64_t bus_accesses() const { return bus_accesses_; }
    // Instructions of idle polling loops that were counted, not emulated.
    uint64_t skipped_instructions() const { return skipped_; }
    // Exceptions taken inside a block, right after the peripheral access at
    // which they were due, rather than at the block's end.
    uint64_t exceptions_at_access() const { return exceptions_at_access_; }
    // Off: every instruction is emulated (for comparing the two).
    bool skip_idle_loops = true;
    // The exception that `vector` is, by name ("SysTick", "IRQ 116").
    static std::string exception_name(int exception);
    // A debugger's hold on the run (debug_hold.cpp). Once debugging is
    // enabled, a run stops before the instruction at a breakpoint, and after
    // the block that accessed a watched range of RAM or peripheral
    // registers; run_until then returns true before its time with
    // debug_stop() set. Idle loops are emulated while any is set.
    struct Watchpoint {
        uint32_t address = 0, size = 0;
        bool read = false, write = false;
    };
    struct DebugStop {
        enum class Kind { none, breakpoint, step, watch } kind = Kind::none;
        uint32_t address = 0;  // of the data access, for a watchpoint
        bool write = false;
    };
    void enable_debugging();
    void set_breakpoints(const std::vector<uint32_t>& addresses);
    void set_watchpoints(const std::vector<Watchpoint>& watchpoints);
    // One instruction, or the entry of the exception due before it: the core
    // then stands at the handler's first instruction. False on a fault.
    bool step();
    const DebugStop& debug_stop() const { return debug_stop_; }
    void clear_debug_stop() { debug_stop_ = {}; }
    // Registers by the instruction emulator's id, as the core holds them.
    uint64_t debug_register(int id) const;
    void set_debug_register(int id, uint64_t value);
    // Bytes as the core would read and write them: flash and RAM, the
    // peripherals through the board's bus (a read has its side effects).
    // False where no memory is.
    bool debug_read(uint32_t address, uint8_t* out, uint32_t size);
    bool debug_write(uint32_t address, const uint8_t* in, uint32_t size);
    // The core reset to the vectors of the flash as it now holds them
    // (after a debugger programmed it, before the first run).
    void debug_reset();

    // Stacking of the 8-word frame only (FP state not saved): a deliberate
    // fault, to show that a test notices it.
    bool basic_frame_only = false;

private:
    struct Active {
        int exception;
        int priority;
    };
    struct MmioRegion {
        CortexM7* core;
        uint32_t base;
    };
    struct Ram {
        uint32_t base;
        std::vector<uint8_t> bytes;
        bool mapped;  // known to the instruction emulator (see map_memory)
    };
    struct BlockInfo {
        uint16_t size = 0;
        uint16_t instructions = 0;
        bool fp = false;
        bool lowers_sp = false;  // pushes, or subtracts from SP
        bool special = false;    // MSR or CPS
        bool reads_state = false;  // MRS or an exclusive access: not only RAM and registers matter
        bool load_hooked = false;  // its translation calls the load hook (see arm_recording)
        int16_t counted = -1;      // the counted function it lies in (see count_function), or -1
    };

    static void on_block(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_interrupt(uc_struct* uc, uint32_t number, void* self);
    // Unmapped and read-only accesses; a store to RAM is one of them.
    static bool on_memory_event(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
    // Makes the store; if it is none the image may make, reports the fault.
    bool store(uint32_t address, int size, int64_t value);
    bool store_elsewhere(uint32_t address, int size, int64_t value);  // all other stores
    bool unmapped_access(int type, uint64_t address, int size);  // a RAM mapped now, or a fault
    bool memory_fault(int type, uint64_t address, int size);  // reported and stopped: false
    void allow_stores_in_ram();
    // Gives the instruction emulator the RAM that holds `address` on its
    // first access there. False if no RAM does.
    bool map_on_demand(uint64_t address);
    void map_ram(Ram& r);
    static uint64_t mmio_read(uc_struct* uc, uint64_t offset, unsigned size, void* self);
    static void mmio_write(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* self);
    uint64_t bus_read(uint32_t address, unsigned size);
    void bus_write(uint32_t address, unsigned size, uint32_t value);

    void map_memory();
    void load(const ElfImage& image);
    void find_exclusive_windows();
    bool in_exclusive_window(uint32_t address) const;
    void reset();
    void block(uint32_t address, uint32_t size);
    BlockInfo& info(uint32_t address, uint32_t size)
    {
        if (address - kFlashBase < kFlashSize) {
            BlockInfo& b = flash_blocks_[(address - kFlashBase) >> 1];
            return b.size == size && b.instructions != 0 ? b : describe(b, address, size);
        }
        return info_elsewhere(address, size);
    }
    BlockInfo& info_elsewhere(uint32_t address, uint32_t size);
    BlockInfo& describe(BlockInfo& b, uint32_t address, uint32_t size);  // decodes the block anew
    int16_t counted_at(uint32_t address) const;
    // Virtual time moves on by this many instructions at the core clock.
    void advance(uint64_t instructions)
    {
        const uint64_t hz = board_.rcc.clocks().cpu;
        if (hz != hz_) {
            clock_changed(hz);
        }
        const unsigned __int128 total = static_cast<unsigned __int128>(instructions) * ps_per_instruction_q32_ + frac_;
        frac_ = static_cast<uint64_t>(total & 0xFFFFFFFFu);
        board_.scheduler.run_until(board_.now() + static_cast<sim::Time>(total >> 32));
    }
    void clock_changed(uint64_t hz);
    // An FP block is to run: the FPU's access checked, lazy FP state
    // preserved. False if it faulted.
    bool fp_block(uint32_t address, uint32_t size);

    // a debugger's hold (debug_hold.cpp)
    void hold_changed();
    void set_exits();
    void retranslate_all();
    bool at_breakpoint(uint32_t address) const;
    // An access of a watched range: the stop is recorded. True if it is one.
    bool watched(uint32_t address, unsigned size, bool write);
    static void on_watched_load(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
    // After a run of the instruction emulator: what stopped it, if the debugger's.
    bool debug_stopped(int error);

    // idle polling loops (idle_loop.cpp)
    static constexpr int kIdleRegisters = 38;
    using IdleRegisters = std::array<uint64_t, kIdleRegisters>;
    struct LoopBlock {
        uint32_t address = 0;
        uint32_t size = 0;
        uint32_t instructions = 0;
        IdleRegisters registers{};  // at its start
    };
    // A load or store of RAM by an iteration, in program order.
    struct RamAccess {
        uint16_t block;  // index into the iteration's blocks
        bool load;
        uint8_t size;
        uint32_t address;
    };
    // An access's bytes as every iteration of the loop leaves them, at their
    // place in the host's copy of the RAM: compared and written without a lookup.
    struct RamBytes {
        uint8_t* host;
        uint64_t value;  // little-endian, `size` bytes
        uint16_t block;
        uint8_t size;
    };
    struct IdleProbe {
        bool active = false;
        bool recording = false;  // RAM loads and stores are recorded (see arm_recording)
        bool armed = false;      // the next probe records, at its block translated anew
        uint32_t pc = 0;
        uint32_t blocks = 0;
        uint32_t wait = 0, backoff = 0;  // blocks until the next probe, and the next wait
        uint64_t instructions = 0, bus_accesses = 0, exceptions = 0, ram_changes = 0;
        uint64_t steady_reads = 0, events = 0;  // see Device::steady_read
        // Without FP, MSR and CPS instructions in an iteration, only the core
        // registers and xPSR can differ: the rest is read only for loops with them.
        bool all_registers = false;
        bool fp_or_special = false;  // such an instruction ran in this iteration
        bool reusable = true;        // no MRS or exclusive access ran in this iteration
        IdleRegisters registers{};   // at its start
        std::vector<LoopBlock> seen;  // the iteration's blocks so far
        std::vector<RamAccess> accesses;
        bool load_hooked = true;  // every block so far calls the load hook
    };
    // The loop last found to repeat identically, from the block its probe
    // started at.
    struct IdleLoop {
        std::vector<LoopBlock> blocks;
        uint64_t instructions = 0;  // of an iteration
        bool all_registers = false;
        // It polls peripherals: an event of the board may change what it reads.
        bool polls = false;
        // Its RAM accesses were recorded (or can be, once it is probed
        // again): after an exception it is resumed without a probe if what
        // it reads is unchanged.
        bool reusable = false, recordable = false;
        std::vector<RamAccess> accesses;
        std::vector<uint8_t> bytes;  // the RAM at each access, as every iteration leaves it
        // The stores, with their bytes and where these are on the host.
        std::vector<RamBytes> stores;
        // Per start block: the loads whose bytes an iteration from there
        // reads before it writes them (computed when first needed).
        std::vector<std::vector<RamBytes>> exposed;
        std::vector<bool> exposed_known;
    };
    // Returns true if the block is not to run: the core was moved on.
    bool watch_idle_loop(uint32_t address, const BlockInfo& block);
    void start_probe(uint32_t address, bool all_registers, const IdleRegisters* registers = nullptr,
                     bool record = false);
    bool probe_block(uint32_t address, const BlockInfo& block);
    void read_idle_registers(IdleRegisters& out, bool all);
    bool arm_recording(uint32_t address);
    void stop_recording();
    static void on_load(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
    void adopt_loop();
    bool loop_block_at(uint32_t address) const;
    // `core`: R0-R12, SP, LR, xPSR.
    int resumable_block(uint32_t address, const uint64_t* core);
    // What the core holds when a handler returns, read in one call.
    struct HandlerExit {
        uint32_t pc, sp, control;
        uint32_t r4_r11[8];
    };
    static constexpr int kHandlerExitWords = 11;
    HandlerExit leaving_{};  // of the return being made (on_interrupt)
    void* leaving_pointers_[kHandlerExitWords] = {&leaving_.pc,        &leaving_.sp,        &leaving_.control,
                                                  &leaving_.r4_r11[0], &leaving_.r4_r11[1], &leaving_.r4_r11[2],
                                                  &leaving_.r4_r11[3], &leaving_.r4_r11[4], &leaving_.r4_r11[5],
                                                  &leaving_.r4_r11[6], &leaving_.r4_r11[7]};
    // What a return to thread mode leaves to the loop resumed there to
    // write: the basic frame's registers (in frame order, the return
    // address in place of SP), SP and CONTROL, and with `fp` S0-S15 and
    // FPSCR (words 8 to 24).
    struct PendingReturn {
        const uint32_t* words;
        uint32_t sp;
        uint32_t control;
        bool fp;
        const HandlerExit* leaving;  // the core as the handler leaves it
    };
    // After a return to thread mode at `address`: the loop continues
    // without a probe, and the return's registers are written with its own.
    // False if it cannot; the return then writes them.
    bool resume_idle_loop(uint32_t address, const PendingReturn& pending);
    RamBytes ram_bytes(std::size_t access);
    const std::vector<RamBytes>& exposed_loads(std::size_t start);
    bool skip_to_next_exception(std::size_t start, uint32_t control, const PendingReturn* pending = nullptr);
    void move_to(std::size_t from, std::size_t to, bool enter, uint32_t control, const PendingReturn* pending);
    // Advancing by this many instructions would fire an event of the board.
    bool event_within(uint64_t instructions) const;
    bool enough_time_to_skip() const;
    // Instructions that end before the board's next event (or the stop).
    uint64_t instructions_before_next_event() const;
    // WFI: the instruction before `pc` is one (the instruction emulator
    // stops after it). The core then sleeps: virtual time goes on from event
    // to event until an interrupt is due or the run ends; true once woken.
    bool after_wfi(uint32_t pc) const;
    bool sleep_until_interrupt();

    // exceptions at a peripheral access inside a block (access_preemption.cpp)
    // After a peripheral access that made an exception due (or found one
    // due) the instruction emulator is stopped: it then has made the access
    // but written no register of the instruction. What remains of it is
    // written here, and the core continues after it.
    void preempt_at_access(uint32_t address, unsigned size, bool write, uint32_t value);
    void complete_access();
    // Instructions of a block cut short whose time was counted when it began:
    // the rest runs after the exception without being counted again.
    uint32_t take_prepaid(uint32_t address, uint32_t size, uint32_t instructions);
    struct RunningBlock {
        uint32_t address = 0, size = 0;  // size 0: none of the image's code is running
        uint64_t stores_before = 0;      // stores_seen() as it began
    };
    struct AccessCompletion {
        bool pending = false;
        uint32_t next = 0;          // the instruction after the access
        uint32_t rest = 0;          // instructions of the block after it
        int count = 0;              // the instruction's own register writes
        int ids[2] = {};
        uint32_t values[2] = {};
    };
    struct Prepaid {
        uint32_t address = 0;       // of the block it is for
        uint32_t instructions = 0;
    };
    uint64_t stores_seen() const { return ram_stores_ + bus_writes_; }

    // exception model (exception_model.cpp)
    int execution_priority() const { return active_.empty() ? sim::kThreadPriority : active_.back().priority; }
    bool try_take_exception(uint32_t return_address);
    // PRIMASK, FAULTMASK and BASEPRI let the exception in. (Mostly none is
    // set: that is known without a call.)
    bool masks_allow(int exception)
    {
        const bool none =
            masks_known_ && ((masks_.primask | masks_.faultmask) & 1) == 0 && (masks_.basepri & 0xF0) == 0;
        return none || masks_allow_by_priority(exception);
    }
    bool masks_allow_by_priority(int exception);
    // The exception pending would be entered at a block outside an IT block.
    bool exception_enterable()
    {
        return board_.nvic.best_pending_priority() < execution_priority() && masks_allow(board_.nvic.best_pending());
    }
    // The exception pending would be entered at a block that starts with this xPSR.
    bool exception_due(uint32_t xpsr) { return !(xpsr & 0x0600FC00u) && exception_enterable(); }  // no IT state
    // Register writes gathered for one call of the instruction emulator
    // (each call costs about as much as several registers).
    struct RegisterBatch {
        // The most is an idle loop's 38 registers with CONTROL, S0-S15 and
        // FPSCR of the frame, and the PC (or the entry's 6).
        static constexpr int kMax = 64;
        int ids[kMax];
        uint64_t values[kMax];  // 32-bit registers take the low half
        void* pointers[kMax];
        int count = 0;
        void add(int id, uint64_t value)
        {
            if (count == kMax) {
                throw std::length_error("register batch full");
            }
            ids[count] = id;
            values[count] = value;
            pointers[count] = &values[count];
            ++count;
        }
    };
    void write(RegisterBatch& batch);  // and empties it
    // `words`: the basic frame's registers as read_entry_registers gives them.
    // With `batch`, its registers are written with the entry's; with `core`,
    // SP and CONTROL are written only if they differ from what it holds.
    // False if a fault stopped the entry (`batch` is then left unwritten).
    bool enter(int exception, uint32_t return_address, uint32_t* words, uint32_t control,
               RegisterBatch* batch = nullptr, const HandlerExit* core = nullptr);
    void exception_return(const HandlerExit& leaving);
    void preserve_fp_state(uint32_t pc);
    // Records the fault (the first one only) and stops the emulation.
    void raise_fault(const std::string& what, uint32_t pc, const std::string& detail, int exception = 3);
    // The same for the exception being handled (inside a catch block).
    void raise_caught_fault(uint32_t pc);
    std::string handler_name(int exception);
    uint32_t vector(int exception);
    void stop_here();
    void read_entry_registers(uint32_t* words, uint32_t& control);
    void read_fp_registers(uint32_t* words);
    void add_fp_registers(RegisterBatch& batch, const uint32_t* words);  // S0-S15 and FPSCR
    void write_frame_registers(const uint32_t* words, bool fp, uint32_t sp, uint32_t control, uint32_t pc,
                               bool write_control);
    bool read_memory(uint32_t address, void* out, uint32_t size);
    bool write_memory(uint32_t address, const void* in, uint32_t size);
    struct HandlerInfo {
        uint32_t vector = 0;
        const Symbol* symbol = nullptr;
        bool fault = false;
    };
    const HandlerInfo& handler_info(int exception, uint32_t handler);

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    // The host bytes of [address, address + size) if they lie in one RAM.
    const uint8_t* ram_at(uint32_t address, std::size_t size) const
    {
        // Most are in the DTCM: the stack, the frames and the data.
        const uint32_t offset = address - kDtcmBase;
        return offset < kDtcmSize && size <= kDtcmSize - offset ? dtcm_ + offset : ram_elsewhere(address, size);
    }
    const uint8_t* ram_elsewhere(uint32_t address, std::size_t size) const;
    uint8_t* ram_at(uint32_t address, std::size_t size)
    {
        return const_cast<uint8_t*>(static_cast<const CortexM7*>(this)->ram_at(address, size));
    }

    sim::Board& board_;
    const ElfImage& image_;
    uc_struct* uc_ = nullptr;
    MmioRegion peripherals_{this, kPeripheralBase}, system_{this, kSystemBase};
    std::vector<uint8_t> flash_;
    std::vector<Ram> ram_;  // the DTCM first
    uint8_t* dtcm_ = nullptr;  // its bytes
    bool stores_in_ram_ = false;  // made by the instruction emulator (code ran from RAM)
    bool code_in_ram_ = false;    // seen at the last block: switch to that
    std::vector<BlockInfo> flash_blocks_;  // by halfword offset into flash
    std::vector<std::pair<uint32_t, BlockInfo>> other_blocks_;
    std::vector<Active> active_;
    std::optional<Fault> fault_;
    sim::Time stop_at_ = 0;
    bool stopping_ = false;
    uint64_t instructions_ = 0;
    uint64_t hz_ = 0;
    uint64_t ps_per_instruction_q32_ = 0;
    uint64_t frac_ = 0;
    uint32_t pc_ = 0;  // where the next run resumes
    std::array<uint64_t, sim::kExceptionCount> taken_{};
    std::array<uint64_t, sim::kExceptionCount> in_handler_{};
    uint32_t stack_bottom_ = 0, stack_top_ = 0;
    uint32_t lowest_sp_ = 0xFFFFFFFF;
    bool sp_lowered_ = false;  // the last block moved SP down: read it now
    uint64_t fp_frames_ = 0;
    uint32_t lazy_fp_address_ = 0;  // FPCAR while FPCCR.LSPACT is set, else 0
    // S0-S15 and FPSCR as last written to the core, while no FP instruction
    // has run since: the lazy preservation that follows need not read them.
    bool fp_known_ = false;
    uint32_t fp_written_[17] = {};
    std::array<HandlerInfo, sim::kExceptionCount> handlers_{};
    IdleProbe probe_;
    std::vector<bool> exclusive_window_;  // by halfword of flash: within reach of an LDREX* before it
    std::vector<FunctionCount> counted_;
    uint64_t handler_instructions_ = 0;
    IdleLoop loop_;
    uint64_t load_hook_ = 0;  // from the first recording on
    uint64_t ram_changes_ = 0;  // stores of the image that changed a byte, while a probe runs
    uint64_t ram_stores_ = 0, blocks_ = 0;
    RunningBlock running_;
    AccessCompletion completion_;
    std::vector<Prepaid> prepaid_;  // by exception depth (active_.size())
    uint32_t prepaid_set_ = 0;      // entries with instructions left
    uint64_t bus_writes_ = 0, exceptions_at_access_ = 0;
    struct Masks {
        uint32_t primask = 0, faultmask = 0, basepri = 0;
    };
    Masks masks_;
    bool masks_known_ = false;
    uint64_t bus_accesses_ = 0, exceptions_taken_ = 0, skipped_ = 0;
    uint64_t steady_reads_ = 0;  // peripheral reads that only an event or a write can change
    bool sleeping_ = false;  // in WFI, until an interrupt wakes it
    bool debugging_ = false;
    // False once a debugger programmed the flash: the image's symbols no
    // longer name its code (handlers are then code wherever they point in flash).
    bool image_symbols_ = true;
    bool watching_ = false;   // a watchpoint is set
    bool stepping_ = false;
    uint32_t step_blocks_ = 0;  // blocks begun in this step
    bool idle_skipping_ = true;  // as asked for, while the debugger holds nothing
    std::vector<uint32_t> breakpoints_;  // sorted
    std::vector<uint64_t> exits_;  // as the instruction emulator has them
    std::vector<Watchpoint> watchpoints_;
    std::vector<uint64_t> watch_load_hooks_;  // one per watched range that is read
    bool watch_pending_ = false;  // a read of a watched range: the run stops at the next block
    DebugStop debug_stop_;
};

}  // namespace emu
