// The simulated bus: register accesses by device address, dispatched to the
// model that owns the address. An access that no model owns throws BusFault,
// which fails the test that made it and names the address.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_time.h"

namespace sim {

class BusFault : public std::runtime_error {
public:
    BusFault(const std::string& what, uint32_t address) : std::runtime_error(what), address_(address) {}
    uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

// A model's register window. Offsets are relative to the window's base; size is
// 1 or 4 bytes.
class Device {
public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;
    virtual uint32_t read(uint32_t offset, unsigned size, Time now) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size, Time now) = 0;
    // Reading the register changes nothing, and what it reads changes only
    // by a write or at an event of the scheduler, not as time passes: a loop
    // that only polls it is idle until the next event.
    virtual bool steady_read(uint32_t, unsigned) const { return false; }
};

class Bus {
public:
    Bus();
    // The bus of no board: every access faults, saying that no board exists.
    struct OfNoBoard {};
    explicit Bus(OfNoBoard);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Maps [base, base + size) to a device; both multiples of 1 KiB.
    void map(uint32_t base, uint32_t size, Device* device);
    Device* owner(uint32_t address) const;

    // Every address has a slot: one that no model owns is the fault's, so
    // an access asks nothing before it dispatches.
    uint32_t read(uint32_t address, unsigned size, Time now)
    {
        const Slot& s = slot(address);
        ++accesses_;
        return s.device->read(address - s.base, size, now);
    }
    void write(uint32_t address, uint32_t value, unsigned size, Time now)
    {
        const Slot& s = slot(address);
        ++accesses_;
        s.device->write(address - s.base, value, size, now);
    }

    uint64_t accesses() const { return accesses_; }
    const uint64_t& access_count() const { return accesses_; }
    bool steady_read(uint32_t address, unsigned size) const
    {
        const Slot& s = slot(address);
        return s.device->steady_read(address - s.base, size);
    }

private:
    struct Slot {
        Device* device = nullptr;
        uint32_t base = 0;
    };
    static constexpr unsigned kPageBits = 10;  // 1 KiB pages
    static constexpr unsigned kTopBits = 12;   // 1 MiB per top entry
    using Leaf = std::array<Slot, 1u << (32 - kPageBits - kTopBits)>;

    // What answers where no model is: base 0, so it is handed the address.
    class Unowned : public Device {
    public:
        const char* name() const override { return "nothing"; }
        uint32_t read(uint32_t address, unsigned, Time) override { fault(address, "read"); }
        void write(uint32_t address, uint32_t, unsigned, Time) override { fault(address, "write"); }
        void belong_to_no_board() { board_ = false; }

    private:
        [[noreturn]] void fault(uint32_t address, const char* access) const;
        bool board_ = true;
    };

    static constexpr unsigned kSlotBits = 4;  // a slot's size, log 2
    static_assert(sizeof(Slot) == 1u << kSlotBits);
    const Slot& slot(uint32_t address) const
    {
        // The slot's byte offset in its leaf straight from the address: one
        // shift and one mask, at every access.
        const Leaf& leaf = *top_[address >> (32 - kTopBits)];
        const uint32_t offset = (address >> (kPageBits - kSlotBits)) & ((leaf.size() - 1) << kSlotBits);
        return *reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(leaf.data()) + offset);
    }

    Unowned unowned_;
    Leaf unmapped_;  // every slot unowned_'s: the leaf of every megabyte without a device
    std::array<Leaf*, 1u << kTopBits> top_;
    std::vector<std::unique_ptr<Leaf>> leaves_;
    uint64_t accesses_ = 0;
};

}  // namespace sim
