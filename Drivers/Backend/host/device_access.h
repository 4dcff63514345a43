// Host back-end: every register is a 4-byte (or 1-byte) proxy that forwards its
// reads and writes, by the register's device address, to the simulated bus.
//
// The register blocks are never backed by memory. A block pointer is the
// device address offset by the base of a reserved, inaccessible host window
// that starts at a multiple of 4 GiB, so a proxy's device address is the low
// 32 bits of its own location, and the struct layouts (pinned by offsetof
// checks) stay those of the device.
#pragma once
#include <stdint.h>

#include "register_access.h"

namespace host_port {

extern uintptr_t window_base;  // host address that stands for device address 0; a multiple of 2^32
void reserve_window();         // once, by the first simulated board; throws when it cannot

// read32, write32, read8, write8 and barrier() are inline: register_access.h.
void idle_point();  // NOP: the core may sleep here until the next event
uint32_t load_exclusive(volatile uint32_t* address);
uint32_t store_exclusive(uint32_t value, volatile uint32_t* address);
void clear_exclusive();
uint32_t read_fpscr();
void write_fpscr(uint32_t value);

}  // namespace host_port

class REG32 {
public:
    REG32() = delete;
    REG32(const REG32&) = delete;

    operator uint32_t() const { return host_port::read32(address()); }
    template <class T> REG32& operator=(T value)
    {
        host_port::write32(address(), word(value));
        return *this;
    }
    // Copying one register into another is a read of the source, then a write.
    REG32& operator=(const REG32& other) { return *this = static_cast<uint32_t>(other); }

    // A compound assignment is a read-modify-write, as on the device. The
    // operand is cut to the register's 32 bits as a 32-bit target cuts it
    // (there `~0xC0UL` is a 32-bit value; on the host it is 64 bits wide).
    template <class T> REG32& operator|=(T value) { return *this = static_cast<uint32_t>(*this) | word(value); }
    template <class T> REG32& operator&=(T value) { return *this = static_cast<uint32_t>(*this) & word(value); }
    template <class T> REG32& operator^=(T value) { return *this = static_cast<uint32_t>(*this) ^ word(value); }
    template <class T> REG32& operator+=(T value) { return *this = static_cast<uint32_t>(*this) + word(value); }
    template <class T> REG32& operator-=(T value) { return *this = static_cast<uint32_t>(*this) - word(value); }

private:
    template <class T> static uint32_t word(T value)
    {
        static_assert(sizeof(T) <= 8, "an integer operand");
        return static_cast<uint32_t>(value);
    }
    uint32_t address() const
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));  // the window is 4 GiB aligned
    }
    uint32_t unbacked_;  // gives the proxy the register's size; never read or written
};

class REG8 {
public:
    REG8() = delete;
    REG8(const REG8&) = delete;

    operator uint8_t() const { return host_port::read8(address()); }
    REG8& operator=(uint8_t value) { host_port::write8(address(), value); return *this; }
    REG8& operator=(const REG8& other) { return *this = static_cast<uint8_t>(other); }
    REG8& operator|=(uint8_t value) { return *this = static_cast<uint8_t>(*this | value); }
    REG8& operator&=(uint8_t value) { return *this = static_cast<uint8_t>(*this & value); }

private:
    uint32_t address() const
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));  // the window is 4 GiB aligned
    }
    uint8_t unbacked_;
};

static_assert(sizeof(REG32) == 4 && alignof(REG32) == 4, "a register proxy has the register's size");
static_assert(sizeof(REG8) == 1, "a byte register proxy has the register's size");

#define DEVICE_BLOCK(type, address) (reinterpret_cast<type*>(host_port::window_base + (address)))

inline void __NOP(void) { host_port::idle_point(); }
inline void __DSB(void) { host_port::barrier(); }
inline void __ISB(void) { host_port::barrier(); }
inline void __DMB(void) { host_port::barrier(); }
inline uint32_t __get_FPSCR(void) { return host_port::read_fpscr(); }
inline void __set_FPSCR(uint32_t value) { host_port::write_fpscr(value); }
inline uint32_t __LDREXW(volatile uint32_t* address) { return host_port::load_exclusive(address); }
inline uint32_t __STREXW(uint32_t value, volatile uint32_t* address)
{
    return host_port::store_exclusive(value, address);
}
inline void __CLREX(void) { host_port::clear_exclusive(); }
