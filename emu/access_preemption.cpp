// Exceptions at a peripheral access inside a block. The device takes an
// exception between any two instructions; the instruction emulator runs a
// block (up to a branch) at a time, and the exception model enters an
// exception as a block begins. Code whose correctness hangs on a few
// instructions without a branch not being interrupted (a timer preset, then
// its flag cleared) would never see an interrupt between them. So after a
// peripheral access at which an exception is due (its line went up as the
// block's time was counted, or the access itself pended it), the emulator
// is stopped right there: it has made the access but written none of the
// instruction's registers, and its PC says only the block. The instruction
// is found in the block (the one whose address, from the registers as they
// are, is the access's), its register writes are made here, and the core
// goes on after it, where the next block takes the exception.
//
// A block's time is counted as it begins, and its accesses happen at the
// block's end time: the exception is entered at that time, the access's,
// and the rest of the block runs after it without its time being counted
// again. Where the instruction cannot be told for certain (the same address
// twice between the same stores, a load or store of several registers that
// may have made the access, an IT block), the exception waits for the
// block's end as before.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cortex_m7.h"

namespace emu {

namespace {

// A load or store as far as finding and finishing it needs.
struct MemoryOp {
    enum class Kind : uint8_t {
        none,    // no access, or one that cannot reach a peripheral (PC- or SP-relative)
        single,  // one register, one access: finished here
        other,   // several registers or accesses: never finished here
    };
    Kind kind = Kind::none;
    bool load = false, sign = false, index = true, writeback = false, add = true;
    uint8_t size = 0;  // bytes of the access (single), of the whole transfer (other; 0: not known)
    uint8_t rt = 0, rn = 0;
    int8_t rm = -1;  // register offset, shifted left by `shift`
    uint8_t shift = 0;
    uint32_t offset = 0;  // immediate, added or (add false) subtracted
    int8_t stores = 0;    // store accesses it makes, -1 if not known
};

bool wide(uint16_t first) { return (first & 0xF800) >= 0xE800; }

int8_t registers_in(uint32_t list) { return static_cast<int8_t>(__builtin_popcount(list)); }

MemoryOp decode_narrow(uint16_t h)
{
    MemoryOp op;
    const auto single = [&](bool load, uint8_t size, bool sign) {
        op.kind = MemoryOp::Kind::single;
        op.load = load;
        op.size = size;
        op.sign = sign;
        op.rt = h & 7;
        op.rn = (h >> 3) & 7;
        op.stores = load ? 0 : 1;
    };
    if ((h & 0xF000) == 0x5000) {  // register offset
        static constexpr uint8_t sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned o = (h >> 9) & 7;
        single(o >= 3, sizes[o], o == 3 || o == 7);
        op.rm = static_cast<int8_t>((h >> 6) & 7);
    } else if ((h & 0xE000) == 0x6000) {  // LDR/STR(B) immediate
        const bool byte = h & 0x1000;
        single(h & 0x0800, byte ? 1 : 4, false);
        op.offset = ((h >> 6) & 31) * (byte ? 1u : 4u);
    } else if ((h & 0xF000) == 0x8000) {  // LDRH/STRH immediate
        single(h & 0x0800, 2, false);
        op.offset = ((h >> 6) & 31) * 2u;
    } else if ((h & 0xF800) == 0x9000) {  // STR SP-relative
        op.stores = 1;
    } else if ((h & 0xFE00) == 0xB400) {  // PUSH
        op.stores = registers_in(h & 0x1FF);
    } else if ((h & 0xF000) == 0xC000) {  // LDM/STM
        op.kind = MemoryOp::Kind::other;
        op.load = h & 0x0800;
        op.rn = (h >> 8) & 7;
        op.size = static_cast<uint8_t>(4 * registers_in(h & 0xFF));
        op.stores = op.load ? 0 : registers_in(h & 0xFF);
    }
    return op;
}

MemoryOp decode_wide(uint16_t h, uint16_t w)
{
    MemoryOp op;
    const uint8_t rn = h & 15;
    if ((h & 0xFE00) == 0xF800) {  // load/store of one register
        const bool load = h & 0x10, sign = h & 0x100;
        const unsigned size_bits = (h >> 5) & 3;
        if (size_bits == 3 || (sign && !load)) {
            return op;  // undefined
        }
        op.load = load;
        op.sign = sign;
        op.size = static_cast<uint8_t>(1u << size_bits);
        op.rt = static_cast<uint8_t>(w >> 12);
        op.rn = rn;
        op.stores = load ? 0 : 1;
        if (rn == 15 || rn == 13 || (load && op.rt == 15 && op.size < 4)) {
            return op;  // literal, stack, or a preload hint
        }
        op.kind = MemoryOp::Kind::single;
        if (h & 0x80) {  // 12-bit immediate
            op.offset = w & 0xFFF;
        } else if (w & 0x800) {  // 8-bit immediate, with index and writeback bits
            op.index = w & 0x400;
            op.add = w & 0x200;
            op.writeback = w & 0x100;
            op.offset = w & 0xFF;
            if (!op.index && !op.writeback) {
                op.kind = MemoryOp::Kind::other;  // undefined
            }
        } else if ((w & 0xFC0) == 0) {  // register, shifted
            op.rm = static_cast<int8_t>(w & 15);
            op.shift = static_cast<uint8_t>((w >> 4) & 3);
        } else {
            op.kind = MemoryOp::Kind::other;
        }
        return op;
    }
    const bool dual_or_exclusive = (h & 0xFE40) == 0xE840, multiple = (h & 0xFE40) == 0xE800;
    const bool coprocessor = (h & 0xEE00) == 0xEC00 && (h & 0xEFE0) != 0xEC40;  // not the register transfers
    if (!dual_or_exclusive && !multiple && !coprocessor) {
        return op;
    }
    op.load = h & 0x10;
    op.rn = rn;
    // Where its accesses lie: `size` bytes from the address computed as for
    // one register (a multiple store that decrements: below the base).
    const bool p = h & 0x100, u = h & 0x80, wb = h & 0x20;
    if (multiple) {
        op.size = static_cast<uint8_t>(4 * registers_in(w));
        op.stores = op.load ? 0 : registers_in(w);
        op.index = !u;
        op.add = u;
        op.offset = op.size;
    } else if (coprocessor) {  // VLDR/VSTR (P set, W clear), VLDM/VSTM, VPUSH/VPOP
        const uint32_t bytes = (w & 0xFF) * 4u;
        op.size = static_cast<uint8_t>(p && !wb ? 8 : std::min(bytes, 255u));
        op.index = p;
        op.add = u;
        op.offset = bytes;
        op.stores = op.load ? 0 : -1;
    } else if (p || wb) {  // LDRD/STRD
        op.size = 8;
        op.index = p;
        op.add = u;
        op.offset = (w & 0xFF) * 4u;
        op.stores = op.load ? 0 : -1;
    } else if ((h & 0xFFE0) == 0xE840) {  // LDREX/STREX
        op.size = 4;
        op.offset = (w & 0xFF) * 4u;
        op.stores = op.load ? 0 : -1;  // a STREX may not store
    } else {  // the byte, halfword and doubleword exclusives, TBB/TBH
        op.size = 8;
        op.stores = op.load ? 0 : -1;
        if (op.load && (w & 0xFFE0) == 0xF000) {  // TBB/TBH: Rn + Rm (halfwords: Rm * 2)
            op.rm = static_cast<int8_t>(w & 15);
            op.shift = (w & 0x10) ? 1 : 0;
            op.size = 2;
        }
    }
    if (rn == 15 || rn == 13) {
        return op;  // literal, table branch on PC, stack
    }
    op.kind = MemoryOp::Kind::other;
    return op;
}

struct Instruction {
    uint32_t address;
    uint8_t length;
    bool conditional;  // inside an IT block
    MemoryOp op;
};

// The block's instructions, as the emulator translated them.
std::vector<Instruction> decode_block(const std::vector<uint16_t>& h, uint32_t address, uint32_t size)
{
    std::vector<Instruction> out;
    unsigned it_left = 0;
    for (uint32_t i = 0; i < size / 2;) {
        Instruction in{address + 2 * i, 2, it_left > 0, {}};
        it_left -= it_left > 0 ? 1 : 0;
        if (wide(h[i])) {
            in.length = 4;
            in.op = decode_wide(h[i], h[i + 1]);
        } else {
            in.op = decode_narrow(h[i]);
            if ((h[i] & 0xFF00) == 0xBF00 && (h[i] & 0xF) != 0) {
                it_left = 4 - static_cast<unsigned>(__builtin_ctz(h[i] & 0xF));
            }
        }
        out.push_back(in);
        i += in.length / 2;
    }
    return out;
}

}  // namespace

void CortexM7::preempt_at_access(uint32_t address, unsigned size, bool write, uint32_t value)
{
    if (running_.size == 0 || completion_.pending || stopping_ || fault_ || stepping_ ||
        !masks_allow(board_.nvic.best_pending())) {
        return;
    }
    std::vector<Instruction> block;
    try {
        std::vector<uint16_t> h(running_.size / 2 + 2, 0);
        read_ram_bytes(running_.address, h.data(), running_.size);
        block = decode_block(h, running_.address, running_.size);
    } catch (const std::exception&) {
        return;  // (called from the instruction emulator: nothing may pass through it)
    }
    uint32_t r[16];
    {
        static const int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
        void* ptrs[16];
        for (int i = 0; i < 16; ++i) {
            ptrs[i] = &r[i];
        }
        uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, 16);
    }
    if (r[15] & 0x0600FC00) {
        return;  // the block began inside an IT block
    }
    r[15] = 0;  // no load or store here addresses by PC
    // Stores of the block before this access: each store of the image passes
    // store() or bus_write (unless code runs from RAM), one per register.
    const uint64_t stores_so_far = stores_seen() - running_.stores_before - (write ? 1 : 0);
    bool stores_known = !stores_in_ram_;
    uint64_t stores_before = 0;
    const Instruction* found = nullptr;
    std::size_t index = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const Instruction& in = block[i];
        const MemoryOp& op = in.op;
        stores_known = stores_known && !in.conditional;
        if (op.kind != MemoryOp::Kind::none) {
            const uint32_t base = r[op.rn];
            const uint32_t by = op.rm >= 0 ? r[op.rm] << op.shift : op.offset;
            const uint32_t at = op.index ? (op.add ? base + by : base - by) : base;
            if (op.kind == MemoryOp::Kind::other) {
                if (address - at < op.size) {
                    return;  // it may have made the access, and it is not finished here
                }
            } else if (at == address && op.load == !write && op.size == size &&
                       (!stores_known || stores_before == stores_so_far)) {
                if (found != nullptr) {
                    return;  // two could have made it
                }
                found = &in;
                index = i;
            }
        }
        if (op.stores < 0) {
            stores_known = false;
        }
        stores_before += op.stores > 0 ? static_cast<uint64_t>(op.stores) : 0;
    }
    // The last instruction of the block: the next block takes the exception.
    if (found == nullptr || found->conditional || index + 1 == block.size()) {
        return;
    }
    const MemoryOp& op = found->op;
    if (op.load && (op.rt == 15 || (op.writeback && op.rt == op.rn))) {
        return;
    }
    AccessCompletion c;
    c.pending = true;
    c.next = found->address + found->length;
    c.rest = static_cast<uint32_t>(block.size() - index - 1);
    static const int kRegisterIds[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                         UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                         UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    if (op.load) {
        uint32_t v = value;
        if (op.size == 1) {
            v = op.sign ? static_cast<uint32_t>(static_cast<int8_t>(v)) : v & 0xFF;
        } else if (op.size == 2) {
            v = op.sign ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v & 0xFFFF;
        }
        c.ids[c.count] = kRegisterIds[op.rt];
        c.values[c.count++] = v;
    }
    if (op.writeback) {
        const uint32_t base = r[op.rn];
        c.ids[c.count] = kRegisterIds[op.rn];
        c.values[c.count++] = op.add ? base + op.offset : base - op.offset;
    }
    completion_ = c;
    stop_here();
}

void CortexM7::complete_access()
{
    AccessCompletion& c = completion_;
    c.pending = false;
    for (int i = 0; i < c.count; ++i) {
        set_reg(c.ids[i], c.values[i]);
    }
    set_reg(UC_ARM_REG_PC, c.next | 1);
    pc_ = c.next;
    const std::size_t depth = active_.size();
    if (prepaid_.size() <= depth) {
        prepaid_.resize(depth + 1);
    }
    prepaid_set_ += prepaid_[depth].instructions == 0 && c.rest != 0 ? 1 : 0;
    prepaid_[depth] = {c.next, c.rest};
    ++exceptions_at_access_;
}

uint32_t CortexM7::take_prepaid(uint32_t address, uint32_t size, uint32_t instructions)
{
    const std::size_t depth = active_.size();
    if (depth >= prepaid_.size() || prepaid_[depth].instructions == 0) {
        return 0;
    }
    Prepaid& p = prepaid_[depth];
    if (p.address != address) {
        p = {};  // the code went elsewhere: what it had left is not run
        --prepaid_set_;
        return 0;
    }
    const uint32_t taken = std::min(p.instructions, instructions);
    p.instructions -= taken;
    p.address = address + size;
    prepaid_set_ -= p.instructions == 0 ? 1 : 0;
    return taken;
}

}  // namespace emu
