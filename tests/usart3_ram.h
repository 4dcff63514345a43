// The serial module keeps its rings and status private (file-scope statics),
// so the tests look at them the way a debugger does: by symbol, through the
// symbol table of the running test program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Address of the file-scope variable `name` of source file `file`; throws if
// it is missing or not `size` bytes long.
volatile void* firmware_static(const char* file, const char* name, std::size_t size);

template <class T>
volatile T& firmware_static_as(const char* file, const char* name)
{
    return *static_cast<volatile T*>(firmware_static(file, name, sizeof(T)));
}

// The serial module's state.
struct Usart3Ram {
    volatile uint8_t (&tx_puffer)[256];
    volatile uint32_t& tx_schreib;
    volatile uint32_t& tx_lese;
    volatile uint8_t (&rx_puffer)[256];
    volatile uint32_t& rx_schreib;
    volatile uint32_t& rx_lese;
    volatile uint8_t& ser_status;

    static Usart3Ram get();

    uint32_t tx_pending() const { return (tx_schreib - tx_lese) & 0xFF; }
    uint32_t rx_stored() const { return (rx_schreib - rx_lese) & 0xFF; }
    // The first n slots of the receive ring.
    std::string rx_bytes(uint32_t n) const
    {
        std::string s;
        for (uint32_t i = 0; i < n && i < 256; ++i) {
            s.push_back(static_cast<char>(rx_puffer[i]));
        }
        return s;
    }
};
