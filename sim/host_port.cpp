// The host back-end's side of the register proxies that is not inline
// (register_access.h): the register window, the slow part of a point, idle
// points, the exclusive monitor, FPSCR and function entries.
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board.h"
#include "device_access.h"
#include "function_hooks.h"

namespace sim {

namespace {
Bus no_board_bus{Bus::OfNoBoard{}};
Scheduler no_board_clock;  // what an access without a board reads the time of
}  // namespace

AccessTarget no_board_target() { return {&no_board_bus, &no_board_clock, nullptr, nullptr}; }
AccessTarget access_target = {&no_board_bus, &no_board_clock, nullptr, nullptr};

}  // namespace sim

namespace host_port {

void no_board()
{
    throw sim::BusFault("a register was accessed with no simulated board", 0);
}

uint32_t finish_point_then(unsigned cycles, uint32_t value)
{
    sim::access_target.cpu->full_point(cycles);
    return value;
}

namespace {

// Inline, with the fault out of line: the calls below start here.
inline sim::Board& board()
{
    sim::Board* b = sim::Board::current();
    if (__builtin_expect(b == nullptr, 0)) {
        no_board();
    }
    return *b;
}

}  // namespace

uintptr_t window_base = 0;

// Reserved by the first board, not at start-up: a program that never runs
// the firmware (--help, a refused command line) needs none of it, and a
// shortage of address space is then an error, not an abort before main.
// The window starts at a multiple of 4 GiB, so that a proxy's device address
// is its host address's low 32 bits (device_access.h).
namespace {

constexpr uintptr_t kWindow = uintptr_t{1} << 32;

void* reserve(void* where, uintptr_t size, int flags)
{
    // Never accessible: only its addresses are used.
    return mmap(where, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | flags, -1, 0);
}

// 4 GiB at the multiple of 4 GiB below where the kernel would put them:
// the space below a new mapping is usually free. Needs no more address
// space than the window itself (a limit on it may leave no more).
uintptr_t reserve_below_a_probe()
{
    void* probe = reserve(nullptr, kWindow, 0);
    if (probe == MAP_FAILED) {
        return 0;
    }
    munmap(probe, kWindow);
    void* want = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(probe) & ~(kWindow - 1));
    void* p = reserve(want, kWindow, MAP_FIXED_NOREPLACE);
    if (p == MAP_FAILED) {
        return 0;
    }
    if (p != want) {  // a kernel without MAP_FIXED_NOREPLACE takes it as a hint only
        munmap(p, kWindow);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(p);
}

// Otherwise twice the size, and all but the aligned 4 GiB given back.
uintptr_t reserve_twice_and_trim()
{
    void* p = reserve(nullptr, 2 * kWindow, 0);
    if (p == MAP_FAILED) {
        return 0;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kWindow - 1) & ~(kWindow - 1);
    // Giving back part of a private reservation only fails on invalid
    // arguments; what is not given back stays reserved, never used.
    if (aligned > start) {
        munmap(p, aligned - start);
    }
    munmap(reinterpret_cast<void*>(aligned + kWindow), start + kWindow - aligned);
    return aligned;
}

}  // namespace

void reserve_window()
{
    if (window_base != 0) {
        return;
    }
    uintptr_t base = reserve_below_a_probe();
    if (base == 0) {
        base = reserve_twice_and_trim();
    }
    if (base == 0) {
        throw std::runtime_error(std::string("reserving 4 GiB of address space, at a multiple of 4 GiB, for the "
                                             "register window: ") + std::strerror(errno));
    }
    window_base = base;
}

void idle_point() { board().cpu.idle(); }

uint32_t load_exclusive(volatile uint32_t* address)
{
    sim::Board& b = board();
    b.cpu.point(1);  // an exception may come before the load
    const uint32_t v = *address;
    b.cpu.set_exclusive(address);
    return v;
}

uint32_t store_exclusive(uint32_t value, volatile uint32_t* address)
{
    sim::Board& b = board();
    b.cpu.point(1);  // ... and between the load and the store, which then fails
    if (!b.cpu.check_and_clear_exclusive(address)) {
        return 1;
    }
    *address = value;
    return 0;
}

void clear_exclusive() { board().cpu.clear_exclusive(); }
uint32_t read_fpscr() { return board().cpu.fpscr; }
void write_fpscr(uint32_t value) { board().cpu.fpscr = value; }

}  // namespace host_port

// Function entries of the firmware (built with -finstrument-functions and
// function_hooks.h in front of each file) outside a handler's fast path:
// points of the simulated core too.
void host_port::function_entered(void* function)
{
    if (sim::Board* b = sim::Board::current()) {
        b->cpu.function_entry(function);
    }
}

// The hooks' own copy, for a caller that does not have them inline (a test
// that calls one): without it, such a call would go to the C library's empty
// hooks.
namespace {
[[maybe_unused]] __attribute__((used)) void (*const enter_hook)(void*, void*) = &__cyg_profile_func_enter;
[[maybe_unused]] __attribute__((used)) void (*const exit_hook)(void*, void*) = &__cyg_profile_func_exit;
}  // namespace
