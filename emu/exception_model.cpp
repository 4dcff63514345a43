// The M-profile exception model of the emulated core: entry with the 8- or
// 26-word frame, EXC_RETURN, return by branching to it, priorities from the
// board's NVIC. Tail-chaining and late arrival are not modelled: a pending
// exception is taken at the next block boundary (or right after a peripheral
// access inside a block, see access_preemption.cpp), after the return. With
// FPCCR.LSPEN (the reset state) the 26-word frame's FP area is only reserved:
// it is filled when an FP instruction runs before the return, and a return
// that finds it unfilled leaves the FP registers as they are.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "cortex_m7.h"

namespace emu {

namespace {
constexpr uint32_t kFpca = 1u << 2, kSpsel = 1u << 1;
constexpr uint32_t kStkalign = 1u << 9;
constexpr uint32_t kItBits = 0x0600FC00;  // EPSR IT/ICI
constexpr uint32_t kAlignBit = 1u << 9;   // stacked xPSR: the frame was realigned
constexpr uint32_t kBasicFrame = 0x20, kFpFrame = 0x68;
}  // namespace

std::string CortexM7::exception_name(int exception)
{
    switch (exception) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 4: return "MemManage";
    case 5: return "BusFault";
    case 6: return "UsageFault";
    case 11: return "SVCall";
    case 12: return "DebugMonitor";
    case 14: return "PendSV";
    case 15: return "SysTick";
    default: return exception >= 16 ? "IRQ " + std::to_string(exception - 16) : "exception " + std::to_string(exception);
    }
}

void CortexM7::read_entry_registers(uint32_t* words, uint32_t& control)
{
    // R0-R3, R12, LR, SP (in the slot of the return address), xPSR; CONTROL.
    static int ids[9] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,     UC_ARM_REG_R12,
                               UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL};
    void* ptrs[9];
    for (int i = 0; i < 8; ++i) {
        ptrs[i] = &words[i];
    }
    ptrs[8] = &control;
    uc_reg_read_batch(uc_, ids, ptrs, 9);
}

// S0-S15 as D0-D7 (half as many accesses of the instruction emulator),
// then FPSCR: the frame's FP words, little-endian.
namespace {
constexpr int kFpIds[9] = {UC_ARM_REG_D0, UC_ARM_REG_D1, UC_ARM_REG_D2, UC_ARM_REG_D3,   UC_ARM_REG_D4,
                           UC_ARM_REG_D5, UC_ARM_REG_D6, UC_ARM_REG_D7, UC_ARM_REG_FPSCR};
}

void CortexM7::read_fp_registers(uint32_t* words)
{
    // S0-S15, FPSCR, and the frame's reserved word.
    words[17] = 0;
    if (fp_known_) {
        std::memcpy(words, fp_written_, sizeof fp_written_);
        return;
    }
    uint64_t d[8];
    void* ptrs[9];
    for (int i = 0; i < 8; ++i) {
        ptrs[i] = &d[i];
    }
    ptrs[8] = &words[16];
    uc_reg_read_batch(uc_, const_cast<int*>(kFpIds), ptrs, 9);
    std::memcpy(words, d, sizeof d);
}

void CortexM7::add_fp_registers(RegisterBatch& batch, const uint32_t* words)
{
    std::memcpy(fp_written_, words, sizeof fp_written_);
    fp_known_ = true;  // the batch is written before any FP instruction runs
    for (int i = 0; i < 8; ++i) {
        uint64_t d;
        std::memcpy(&d, words + 2 * i, sizeof d);
        batch.add(kFpIds[i], d);
    }
    batch.add(kFpIds[8], words[16]);
}

void CortexM7::write(RegisterBatch& batch)
{
    if (batch.count > 0) {
        uc_reg_write_batch(uc_, batch.ids, batch.pointers, batch.count);
    }
    batch.count = 0;
}

void CortexM7::write_frame_registers(const uint32_t* words, bool fp, uint32_t sp, uint32_t control, uint32_t pc,
                                     bool write_control)
{
    // The PC last: after the others, and after CONTROL, which moves the SP view.
    static int ids[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,     UC_ARM_REG_R12,
                         UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL};
    uint32_t values[8];
    std::memcpy(values, words, sizeof values);
    values[6] = sp;
    void* ptrs[9];
    for (int i = 0; i < 8; ++i) {
        ptrs[i] = &values[i];
    }
    ptrs[8] = &control;
    uc_reg_write_batch(uc_, ids, ptrs, write_control ? 9 : 8);
    RegisterBatch rest;
    if (fp) {
        add_fp_registers(rest, words + 8);
    }
    rest.add(UC_ARM_REG_PC, pc);
    write(rest);
}

bool CortexM7::read_memory(uint32_t address, void* out, uint32_t size)
{
    const uint8_t* p = ram_at(address, size);
    if (p != nullptr) {
        std::memcpy(out, p, size);
    }
    return p != nullptr;
}

bool CortexM7::write_memory(uint32_t address, const void* in, uint32_t size)
{
    // Once code runs from RAM, the instruction emulator must see the store
    // (in a RAM that it may not have mapped yet).
    if (stores_in_ram_) {
        if (ram_at(address, size) != nullptr) {
            map_on_demand(address);
        }
        return uc_mem_write(uc_, address, in, size) == UC_ERR_OK;
    }
    uint8_t* p = ram_at(address, size);
    if (p != nullptr) {
        std::memcpy(p, in, size);
    }
    return p != nullptr;
}

const CortexM7::HandlerInfo& CortexM7::handler_info(int exception, uint32_t handler)
{
    HandlerInfo& cached = handlers_[exception];
    if (cached.vector != handler || (cached.symbol == nullptr && image_symbols_)) {
        cached = {handler, image_symbols_ ? image_.function_at(handler) : nullptr, false};
        // A default handler, or a fault handler entered for any exception.
        cached.fault = cached.symbol != nullptr && cached.symbol->weak;
        for (int f = 3; f <= 6; ++f) {
            cached.fault = cached.fault || exception == f || (vector(f) | 1) == (handler | 1);
        }
    }
    return cached;
}

uint32_t CortexM7::vector(int exception)
{
    uint32_t v = 0;
    const uint32_t at = board_.scs.vtor() + 4u * static_cast<uint32_t>(exception);
    if (at - kFlashBase <= kFlashSize - 4) {
        std::memcpy(&v, &flash_[at - kFlashBase], 4);  // where the table mostly is
    } else {
        read_ram_bytes(at, &v, 4);
    }
    return v;
}

std::string CortexM7::handler_name(int exception)
{
    try {
        const uint32_t v = vector(exception);
        if (!image_symbols_) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", v & ~1u);
            return text;
        }
        const Symbol* s = image_.function_at(v);
        return s ? s->name : "(no handler)";
    } catch (const std::exception&) {
        return "(no vector table)";
    }
}

void CortexM7::raise_fault(const std::string& what, uint32_t pc, const std::string& detail, int exception)
{
    stop_here();
    if (fault_) {
        return;  // the first fault is the one reported
    }
    // A configurable fault that is not enabled escalates to HardFault.
    if (exception >= 4 && exception <= 6) {
        const uint32_t shcsr = board_.bus.read(0xE000ED24, 4, board_.now());
        if (!((shcsr >> (12 + exception)) & 1)) {
            exception = 3;
        }
    }
    // The handler named is the one the fault would enter; the function it
    // happened in is said with it.
    const Symbol* in = image_symbols_ ? image_.function_at(pc) : nullptr;
    fault_ = Fault{in ? what + " in " + in->name : what, pc, handler_name(exception), detail};
}

void CortexM7::raise_caught_fault(uint32_t pc)
{
    try {
        throw;
    } catch (const sim::BusFault& f) {
        raise_fault("bus fault", pc, f.what());
    } catch (const std::exception& e) {
        raise_fault("emulation failed", pc, e.what());
    }
}

void CortexM7::preserve_fp_state(uint32_t pc)
{
    // The first FP instruction since a lazy entry: S0-S15 and FPSCR go to
    // the area reserved for them.
    uint32_t words[18];
    read_fp_registers(words);
    const uint32_t area = lazy_fp_address_;
    board_.scs.set_fp_state_pending(false, 0);
    lazy_fp_address_ = 0;
    if (!write_memory(area, words, kFpFrame - kBasicFrame)) {
        char text[80];
        std::snprintf(text, sizeof text, "lazy FP state preservation at 0x%08X, where no RAM is", area);
        raise_fault("bus fault", pc, text, 5);
    }
}

bool CortexM7::masks_allow_by_priority(int exception)
{
    // The masks change only by MSR and CPS (see block()): read again after those.
    if (!masks_known_) {
        int ids[] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
        void* ptrs[] = {&masks_.primask, &masks_.faultmask, &masks_.basepri};
        uc_reg_read_batch(uc_, ids, ptrs, 3);
        masks_known_ = true;
    }
    // The masks boost the execution priority: PRIMASK to 0, FAULTMASK to -1,
    // BASEPRI to its own group priority.
    const int group = board_.nvic.group_priority(exception);
    if (((masks_.primask & 1) && group >= 0) || ((masks_.faultmask & 1) && group >= -1)) {
        return false;
    }
    const uint8_t boost = static_cast<uint8_t>(masks_.basepri & 0xF0);  // the implemented bits
    return boost == 0 || group < board_.nvic.group_of(boost);
}


bool CortexM7::try_take_exception(uint32_t return_address)
{
    // Held back by the masks, nothing more is read.
    const int exception = board_.nvic.best_pending();
    if (!masks_allow(exception)) {
        return false;
    }
    uint32_t words[26], control = 0;  // the FP area only filled by enter()
    read_entry_registers(words, control);
    if (words[7] & kItBits) {
        return false;  // not inside an IT block: the return could not resume it
    }
    enter(exception, return_address, words, control);
    return true;
}

bool CortexM7::enter(int exception, uint32_t return_address, uint32_t* words, uint32_t control,
                     RegisterBatch* batch, const HandlerExit* core)
{
    if (control & kSpsel) {
        raise_fault("emulation stopped", return_address, "thread mode on the process stack is not modelled");
        return false;
    }
    const bool fp = (control & kFpca) && !basic_frame_only;
    fp_frames_ += (control & kFpca) ? 1 : 0;
    const uint32_t frame_size = fp ? kFpFrame : kBasicFrame;
    const bool force_align = fp || (board_.scs.ccr() & kStkalign);
    const uint32_t sp = words[6];
    const bool realigned = force_align && (sp & 4);
    const uint32_t frame = (sp - frame_size) & ~(force_align ? 4u : 0u);
    if (frame < lowest_sp_) {
        lowest_sp_ = frame;
    }
    if (stack_top_ != 0 && sp <= stack_top_ && frame < stack_bottom_) {
        char text[96];
        std::snprintf(text, sizeof text, "the frame of %s at 0x%08X lies below the stack's bottom 0x%08X",
                      exception_name(exception).c_str(), frame, stack_bottom_);
        raise_fault("stack overflow", return_address, text);
        return false;
    }

    const bool lazy = fp && board_.scs.lazy_fp_stacking();
    if (fp && !lazy) {
        read_fp_registers(words + 8);
    }
    const uint32_t ipsr = active_.empty() ? 0 : static_cast<uint32_t>(active_.back().exception);
    // The handler runs with IPSR set and the IT state cleared.
    const uint32_t handler_xpsr = (words[7] & ~(kItBits | 0x1FFu)) | static_cast<uint32_t>(exception);
    words[6] = return_address;
    words[7] = (words[7] & ~0x3FFu) | (realigned ? kAlignBit : 0) | ipsr;
    if (!write_memory(frame, words, lazy ? kBasicFrame : frame_size)) {
        char text[80];
        std::snprintf(text, sizeof text, "stacking at 0x%08X, where no RAM is", frame);
        raise_fault("bus fault on exception entry", return_address, text, 5);
        return false;
    }

    const uint32_t handler = vector(exception);
    const HandlerInfo& h = handler_info(exception, handler);
    const Symbol* symbol = h.symbol;
    const bool in_flash = handler >= kFlashBase && handler < kFlashBase + kFlashSize;
    if (!(handler & 1) || !in_flash || (symbol == nullptr && image_symbols_)) {
        char text[120];
        std::snprintf(text, sizeof text, "the vector of %s at 0x%08X holds 0x%08X, not the Thumb address of code",
                      exception_name(exception).c_str(), board_.scs.vtor() + 4u * exception, handler);
        raise_fault("HardFault taken", return_address, text);
        return false;
    }
    if (h.fault) {
        const bool weak = symbol != nullptr && symbol->weak;
        fault_ = Fault{exception_name(exception) + " taken", return_address,
                       symbol != nullptr ? symbol->name : handler_name(exception),
                       weak ? "its handler is the default one" : "a fault handler was entered"};
        stop_here();
        return false;
    }

    if (lazy) {
        board_.scs.set_fp_state_pending(true, frame + kBasicFrame);
        lazy_fp_address_ = frame + kBasicFrame;
    }
    const uint32_t exc_return = (active_.empty() ? 0xFFFFFFF9u : 0xFFFFFFF1u) & ~(fp ? 0x10u : 0u);
    // Through CLREX to the handler where the preempted code may hold the
    // monitor (R12 carries the handler; its own value is in the frame).
    const bool exclusive = in_exclusive_window(return_address);
    RegisterBatch own;
    RegisterBatch& writes = batch != nullptr ? *batch : own;
    writes.add(UC_ARM_REG_XPSR, handler_xpsr);
    if (core == nullptr || core->sp != frame) {
        writes.add(UC_ARM_REG_SP, frame);
    }
    writes.add(UC_ARM_REG_LR, exc_return);
    if (core == nullptr || core->control != (control & ~kFpca)) {
        writes.add(UC_ARM_REG_CONTROL, control & ~kFpca);
    }
    writes.add(UC_ARM_REG_R12, handler);
    writes.add(UC_ARM_REG_PC, exclusive ? kTrampolineBase | 1 : handler);
    write(writes);
    board_.nvic.activate(exception);
    active_.push_back({exception, board_.nvic.group_priority(exception)});
    ++taken_[exception];
    ++exceptions_taken_;
    if (exception_hook) {
        exception_hook(exception, true);
    }
    return true;
}

void CortexM7::exception_return(const HandlerExit& leaving)
{
    const uint32_t exc_return = leaving.pc | 1, sp = leaving.sp, handler_control = leaving.control;
    const uint32_t pc = exc_return & ~1u;
    const bool to_thread = (exc_return & 0xF) == 0x9, to_handler = (exc_return & 0xF) == 0x1;
    if (active_.empty() || (exc_return & 0xFFFFFFE0) != 0xFFFFFFE0 || !(to_thread || to_handler) ||
        to_thread != (active_.size() == 1)) {
        char text[96];
        std::snprintf(text, sizeof text, "branch to 0x%08X with %zu exception(s) active", exc_return,
                      active_.size());
        raise_fault("invalid exception return (UsageFault INVPC)", pc, text, 6);
        return;
    }
    const bool fp = !(exc_return & 0x10);
    const uint32_t frame_size = fp ? kFpFrame : kBasicFrame;
    // An FP area never filled: no FP instruction ran, the registers still
    // hold what they held at the entry.
    const bool restore_fp = fp && lazy_fp_address_ == 0;
    if (fp && lazy_fp_address_ != 0) {
        board_.scs.set_fp_state_pending(false, 0);
        lazy_fp_address_ = 0;
    }
    uint32_t words[26];
    if (!read_memory(sp, words, restore_fp ? kFpFrame : kBasicFrame)) {
        raise_fault("bus fault on exception return", pc, "the frame is not in RAM", 5);
        return;
    }
    const uint32_t stacked_xpsr = words[7];
    uint32_t restored = sp + frame_size + ((stacked_xpsr & kAlignBit) ? 4 : 0);
    const uint32_t resume = words[6];
    const bool exclusive = in_exclusive_window(resume);
    if (exclusive) {
        // Through CLREX back to the interrupted code: R12 and the return
        // address go just below its stack, where the frame was.
        const uint32_t via[2] = {words[4], resume | 1};
        restored -= 8;
        write_memory(restored, via, sizeof via);
    }
    words[7] = stacked_xpsr & ~kAlignBit;  // with the IPSR of the code returned to
    const uint32_t control = fp ? (handler_control | kFpca) : (handler_control & ~kFpca);

    const int exception = active_.back().exception;
    active_.pop_back();
    board_.nvic.deactivate(exception);
    if (exception_hook) {
        exception_hook(exception, false);
    }
    // Back into an idle loop, the return's registers are written with the
    // loop's own, or with the next exception's entry.
    if (to_thread && !exclusive && resume_idle_loop(resume, {words, restored, control, restore_fp, &leaving})) {
        return;
    }
    // CONTROL as the handler leaves it is mostly what the return restores.
    write_frame_registers(words, restore_fp, restored, control, exclusive ? (kTrampolineBase + 8) | 1 : resume | 1,
                          control != handler_control);
}

void CortexM7::on_interrupt(uc_struct*, uint32_t number, void* self)
{
    auto* core = static_cast<CortexM7*>(self);
    // What a return needs besides the frame, read at once (R4-R11 for an
    // idle loop it may resume), into the place kept for it.
    static int ids[] = {UC_ARM_REG_PC, UC_ARM_REG_SP, UC_ARM_REG_CONTROL, UC_ARM_REG_R4, UC_ARM_REG_R5,
                        UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,      UC_ARM_REG_R9, UC_ARM_REG_R10,
                        UC_ARM_REG_R11};
    static_assert(sizeof ids / sizeof ids[0] == kHandlerExitWords);
    uc_reg_read_batch(core->uc_, ids, core->leaving_pointers_, kHandlerExitWords);
    const HandlerExit& leaving = core->leaving_;
    const uint32_t pc = leaving.pc;
    try {
        if (pc >= 0xFFFFFF00u) {
            core->exception_return(leaving);
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "the instruction emulator raised its exception %u", number);
        const char* what = number == 1   ? "undefined instruction (UsageFault UNDEFINSTR)"
                           : number == 2 ? "SVC, which this emulator does not model"
                           : number == 7 ? "breakpoint instruction"
                                         : "exception in the core";
        core->raise_fault(what, pc, text, number == 1 ? 6 : 3);
    } catch (const std::exception& e) {
        core->raise_fault("emulation failed", pc, e.what());
    }
}

}  // namespace emu
