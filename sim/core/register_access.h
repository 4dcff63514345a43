// The host back-end's register accesses, inline in every firmware file (the
// proxies of device_access.h call them): the current board's bus hands the
// access to the model that owns the address, and then the access is a point
// of the simulated core. Only a point's slow part (an event due, an exception
// to take, a hook, a stop) is a call, out of line in host_port.cpp.
#pragma once
#include <cstdint>

#include "bus.h"
#include "cpu.h"
#include "nvic.h"
#include "scheduler.h"

namespace sim {

// The current board's parts that an access reaches, set while a board
// exists (board.cpp). Without one the bus is one on which every access
// faults, saying so, before the core is reached (there is none).
struct AccessTarget {
    Bus* bus;
    Scheduler* scheduler;
    Nvic* nvic;
    Cpu* cpu;
};
extern AccessTarget access_target;
AccessTarget no_board_target();

}  // namespace sim

namespace host_port {

// The slow part of a point of `cycles`, handing back what was read: a tail
// call, so that the value need not be kept across it.
uint32_t finish_point_then(unsigned cycles, uint32_t value);
[[noreturn]] void no_board();

namespace detail {

// The point after the model's part of an access: inline while it only
// moves the clock, the rest out of line.
inline uint32_t point_then(unsigned sim::Cpu::Costs::*cost, uint32_t value)
{
    sim::Cpu& cpu = *sim::access_target.cpu;
    const unsigned cycles = cpu.with_owed(cpu.costs.*cost);
    if (__builtin_expect(cpu.quick_point(cycles, *sim::access_target.scheduler, *sim::access_target.nvic), 1)) {
        return value;
    }
    return finish_point_then(cycles, value);
}

inline sim::Time now() { return sim::access_target.scheduler->now(); }

}  // namespace detail

inline uint32_t read32(uint32_t address)
{
    sim::Bus& bus = *sim::access_target.bus;
    return detail::point_then(&sim::Cpu::Costs::read, bus.read(address, 4, detail::now()));
}

// Always inline: once the profiled build has inlined a port's write into it,
// it is large enough for the compiler to keep a copy out of line, and each
// of the capture handler's port writes would pay a call.
__attribute__((always_inline)) inline void write32(uint32_t address, uint32_t value)
{
    sim::access_target.bus->write(address, value, 4, detail::now());
    detail::point_then(&sim::Cpu::Costs::write, 0);
}

inline uint8_t read8(uint32_t address)
{
    sim::Bus& bus = *sim::access_target.bus;
    return static_cast<uint8_t>(detail::point_then(&sim::Cpu::Costs::read, bus.read(address, 1, detail::now())));
}

inline void write8(uint32_t address, uint8_t value)
{
    sim::access_target.bus->write(address, value, 1, detail::now());
    detail::point_then(&sim::Cpu::Costs::write, 0);
}

// DSB, ISB, DMB: an interrupt point costing a few cycles.
inline void barrier()
{
    if (__builtin_expect(sim::access_target.cpu == nullptr, 0)) {
        no_board();
    }
    detail::point_then(&sim::Cpu::Costs::barrier, 0);
}

}  // namespace host_port
