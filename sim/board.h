// The simulated board: the core, the device's peripherals that the firmware
// uses, and the parts wired to its pins. One board exists at a time; the host
// back-end's register proxies reach it through Board::current().
#pragma once
#include <functional>
#include <memory>

#include "bus.h"
#include "cpu.h"
#include "dac_model.h"
#include "firmware_thread.h"
#include "gpio.h"
#include "hd44780_model.h"
#include "input_signal.h"
#include "nvic.h"
#include "rcc.h"
#include "scheduler.h"
#include "synchroniser.h"
#include "system_config_models.h"
#include "system_control.h"
#include "timer.h"
#include "usart3_model.h"

namespace sim {

struct BoardConfig {
    bool crystal = true;           // the 10 MHz crystal is fitted and oscillates
    bool operating_clocks = false; // start as the clock configuration leaves it (480/240/120 MHz)
    // The internal oscillator's error, parts per million. Exact here, for the
    // models' own tests; a session gives it the board's typical error.
    double hsi_ppm = 0.0;
    // The crystal's own error, seen in how the input runs against board time
    // (reference_clock.h); exact by default. Without the crystal it has none.
    Reference reference{};
    Time crystal_start = 0;  // the crystal oscillates only from this board time on
    bool pll1_locks = true;  // false: PLL1 never reports lock
};

// The internal oscillator's frequency for an error in ppm, to the nearest Hz.
uint64_t hsi_hz_for(double ppm);

class Board {
public:
    explicit Board(BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static Board* current() { return current_; }

    Scheduler scheduler;
    Bus bus;
    Rcc rcc;
    Nvic nvic;
    SystemControl scs;
    Cpu cpu;
    GpioPort gpio_a, gpio_b, gpio_c, gpio_d, gpio_e, gpio_h;
    InputSignal signal;  // on PE5
    Timer tim6, tim7, tim13, tim15, tim16;
    Synchroniser synchroniser;  // PC0 -> PE6, PB8
    Usart3Model usart3;
    Dac1Model dac1;
    Hd44780Model lcd;
    PwrModel pwr;
    SyscfgModel syscfg;
    FlashModel flash;
    DbgmcuModel dbgmcu;
    AxiInterconnectModel axi;

    Time now() const { return scheduler.now(); }

    // Thread mode: `main` runs on the firmware's own thread, in turns with the
    // caller, until virtual time reaches the stop given to run_until.
    void start(std::function<void()> main);
    void run_until(Time t);
    void run_for(Time duration) { run_until(now() + duration); }

private:
    static inline Board* current_ = nullptr;
    void bind_handlers();
    std::unique_ptr<FirmwareThread> thread_;
};

}  // namespace sim
