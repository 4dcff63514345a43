// Records, in order, every change of the registers that the start-up writes:
// after each point of the simulated core (each register access) the watched
// registers are compared with their previous values. Status bits that the
// hardware sets by itself are masked out, so the log is the sequence of the
// firmware's effective writes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"

namespace startup_test {

struct Change {
    std::string reg;
    uint32_t value;
    bool operator==(const Change& o) const { return reg == o.reg && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const Change& c)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", c.value);
    return os << c.reg << " = " << hex;
}

// RCC offsets and the bits of CR and CFGR the hardware sets itself.
constexpr uint32_t kRccCr = 0x00, kRccCfgr = 0x10, kRccD1cfgr = 0x18, kRccD2cfgr = 0x1C,
                   kRccD3cfgr = 0x20, kRccPllckselr = 0x28, kRccPllcfgr = 0x2C, kRccPll1divr = 0x30,
                   kRccPll1fracr = 0x34, kRccPll2divr = 0x38, kRccPll2fracr = 0x3C, kRccPll3divr = 0x40,
                   kRccPll3fracr = 0x44, kRccCier = 0x60, kRccAhb4enr = 0xE0, kRccApb4enr = 0xF4;
constexpr uint32_t kCrStatus = (1u << 2) | (1u << 5) | (1u << 8) | (1u << 13) | (1u << 14) | (1u << 15) |
                               (1u << 17) | (1u << 25) | (1u << 27) | (1u << 29);
constexpr uint32_t kCfgrStatus = 7u << 3;  // SWS

class RegisterLog {
public:
    explicit RegisterLog(sim::Board& board) : board_(board)
    {
        const auto rcc = [&board](uint32_t offset, uint32_t mask) {
            return [&board, offset, mask] { return board.rcc.reg(offset) & mask; };
        };
        watch("RCC_CR", rcc(kRccCr, ~kCrStatus));
        watch("RCC_CFGR", rcc(kRccCfgr, ~kCfgrStatus));
        watch("RCC_D1CFGR", rcc(kRccD1cfgr, ~0u));
        watch("RCC_D2CFGR", rcc(kRccD2cfgr, ~0u));
        watch("RCC_D3CFGR", rcc(kRccD3cfgr, ~0u));
        watch("RCC_PLLCKSELR", rcc(kRccPllckselr, ~0u));
        watch("RCC_PLLCFGR", rcc(kRccPllcfgr, ~0u));
        watch("RCC_PLL1DIVR", rcc(kRccPll1divr, ~0u));
        watch("RCC_PLL1FRACR", rcc(kRccPll1fracr, ~0u));
        watch("RCC_PLL2DIVR", rcc(kRccPll2divr, ~0u));
        watch("RCC_PLL2FRACR", rcc(kRccPll2fracr, ~0u));
        watch("RCC_PLL3DIVR", rcc(kRccPll3divr, ~0u));
        watch("RCC_PLL3FRACR", rcc(kRccPll3fracr, ~0u));
        watch("RCC_CIER", rcc(kRccCier, ~0u));
        watch("RCC_AHB4ENR", rcc(kRccAhb4enr, ~0u));
        watch("RCC_APB4ENR", rcc(kRccApb4enr, ~0u));
        watch("SCB_CPACR", [&board] { return board.scs.cpacr(); });
        watch("SCB_VTOR", [&board] { return board.scs.vtor(); });
        watch("SCB_CCR", [&board] { return board.scs.ccr(); });
        watch("SCB_AIRCR_PRIGROUP", [&board] { return board.nvic.prigroup(); });
        watch("SHPR_SYSTICK", [&board] { return uint32_t(board.nvic.priority_byte(15)); });
        watch("SYST_RVR", [&board] { return board.scs.systick().load(); });
        watch("PWR_CR3", [&board] { return board.pwr.cr3(); });
        watch("PWR_D3CR_VOS", [&board] { return board.pwr.d3cr() & 0xC000u; });
        watch("SYSCFG_PWRCR", [&board] { return board.syscfg.pwrcr(); });
        watch("FLASH_ACR_LATENCY", [&board] { return uint32_t(board.flash.latency()); });
        watch("AXI_TARG7_FN_MOD", [&board] { return board.axi.targ7_fn_mod(); });
        board_.cpu.set_point_hook([this](sim::Cpu&) { sample(); });
    }
    ~RegisterLog() { board_.cpu.set_point_hook(nullptr); }
    RegisterLog(const RegisterLog&) = delete;
    RegisterLog& operator=(const RegisterLog&) = delete;

    // Takes the present values as the base and forgets what was logged.
    void restart()
    {
        for (auto& w : watched_) {
            w.last = w.read();
        }
        changes.clear();
        times.clear();
    }

    // The changes of one register, in order.
    std::vector<uint32_t> of(const std::string& reg) const
    {
        std::vector<uint32_t> v;
        for (const Change& c : changes) {
            if (c.reg == reg) {
                v.push_back(c.value);
            }
        }
        return v;
    }
    // Index of the first change of `reg` to a value with `bits` set, or -1.
    int first(const std::string& reg, uint32_t bits) const
    {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].reg == reg && (changes[i].value & bits) == bits) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::vector<Change> changes;
    std::vector<sim::Time> times;
    std::function<void()> on_change;  // called after a change was logged

private:
    struct Watched {
        std::string name;
        std::function<uint32_t()> read;
        uint32_t last;
    };
    void watch(const char* name, std::function<uint32_t()> read)
    {
        const uint32_t v = read();
        watched_.push_back({name, std::move(read), v});
    }
    void sample()
    {
        for (auto& w : watched_) {
            const uint32_t v = w.read();
            if (v != w.last) {
                w.last = v;
                changes.push_back({w.name, v});
                times.push_back(board_.now());
                if (on_change) {
                    on_change();
                }
            }
        }
    }

    sim::Board& board_;
    std::vector<Watched> watched_;
};

}  // namespace startup_test
