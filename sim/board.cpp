/*
 * Assembles one simulated board from its models and connects them to the firmware, which is
 * compiled natively. Construction builds the models around a shared bus, scheduler, interrupt
 * controller and clock tree, publishes the board through `current_` and `access_target`, then
 * applies the configuration and installs the handlers. After that, `start` may supply a
 * thread-mode function, and `run_until` advances virtual time with or without it. Destruction ends
 * the firmware thread before the published pointers are withdrawn.
 */
#include "board.h"

#include <cmath>
#include <stdexcept>

#include "device_access.h"

// The firmware's exception handlers, bound by name as the vector table binds
// them; a handler the firmware does not (yet) define stays unbound, and taking
// its exception then fails loudly.
extern "C" {
// A weak name that nothing defines links as a null address instead of failing the link.
#define FIRMWARE_HANDLER(name) void name() __attribute__((weak));
FIRMWARE_HANDLER(NMI_Handler)
FIRMWARE_HANDLER(HardFault_Handler)
FIRMWARE_HANDLER(MemManage_Handler)
FIRMWARE_HANDLER(BusFault_Handler)
FIRMWARE_HANDLER(UsageFault_Handler)
FIRMWARE_HANDLER(SVC_Handler)
FIRMWARE_HANDLER(DebugMon_Handler)
FIRMWARE_HANDLER(PendSV_Handler)
FIRMWARE_HANDLER(SysTick_Handler)
FIRMWARE_HANDLER(USART3_IRQHandler)
FIRMWARE_HANDLER(TIM6_DAC_IRQHandler)
FIRMWARE_HANDLER(TIM7_IRQHandler)
FIRMWARE_HANDLER(TIM15_IRQHandler)
FIRMWARE_HANDLER(TIM16_IRQHandler)
#undef FIRMWARE_HANDLER
}

namespace sim {

// Members are built in the order board.h declares them, not in the order of this list. The Cpu
// constructor already registers with `rcc` and reads its clocks, so `rcc` must stay declared
// before `cpu`.
Board::Board(BoardConfig config)
    : rcc(bus, scheduler),
      scs(bus, scheduler, nvic, rcc),
      cpu(scheduler, nvic, rcc),
      gpio_a(bus, rcc, 'A', {0xABFFFFFF, 0x0C000000, 0x64000000}),
      gpio_b(bus, rcc, 'B', {0xFFFFFEBF, 0x000000C0, 0x00000100}),
      gpio_c(bus, rcc, 'C', {0xFFFFFFFF, 0, 0}),
      gpio_d(bus, rcc, 'D', {0xFFFFFFFF, 0, 0}),
      gpio_e(bus, rcc, 'E', {0xFFFFFFFF, 0, 0}),
      gpio_h(bus, rcc, 'H', {0xFFFFFFFF, 0, 0}),
      tim6(bus, scheduler, nvic, rcc,
           {"TIM6", 0x40001000, 54, Timer::Kernel::Apb1, RccEnable::APB1L, 4, 0, false, {}, {}}),
      tim7(bus, scheduler, nvic, rcc,
           {"TIM7", 0x40001400, 55, Timer::Kernel::Apb1, RccEnable::APB1L, 5, 0, false, {}, {}}),
      tim13(bus, scheduler, nvic, rcc,
            {"TIM13", 0x40001C00, 44, Timer::Kernel::Apb1, RccEnable::APB1L, 7, 1, false, {}, {}}),
      tim15(bus, scheduler, nvic, rcc,
            {"TIM15", 0x40014000, 116, Timer::Kernel::Apb2, RccEnable::APB2, 16, 2, true,
             {&gpio_e, 5, 4}, {&gpio_e, 6, 4}}),
      tim16(bus, scheduler, nvic, rcc,
            {"TIM16", 0x40014400, 117, Timer::Kernel::Apb2, RccEnable::APB2, 17, 1, false, {&gpio_b, 8, 1}, {}}),
      synchroniser(scheduler, gpio_c, 0, signal, gpio_e, 6, gpio_b, 8),
      usart3(bus, scheduler, nvic, rcc, gpio_b),
      dac1(bus, rcc),
      lcd(scheduler, gpio_d),
      pwr(bus, scheduler),
      syscfg(bus, rcc, pwr),
      flash(bus, rcc),
      dbgmcu(bus),
      axi(bus)
{
    host_port::reserve_window();
    // Throwing here skips the destructor, so the existing board keeps `current_` and
    // `access_target`.
    if (current_ != nullptr) {
        throw std::logic_error("only one simulated board can exist at a time");
    }
    current_ = this;
    access_target = {&bus, &scheduler, &nvic, &cpu};
    // The core keeps a pointer to the live counter; an unchanged count between two entries of the
    // same function marks a loop polling RAM.
    cpu.count_accesses_of(bus.access_count());
    rcc.set_crystal_present(config.crystal);
    rcc.set_crystal_start(config.crystal_start);
    rcc.set_pll1_locks(config.pll1_locks);
    rcc.set_hsi_hz(hsi_hz_for(config.hsi_ppm));
    if (config.operating_clocks) {
        rcc.force_operating_state();
    }
    if (config.crystal) {
        signal.set_reference(config.reference);
    }
    // Pin 5 and the timer's input share one signal, so pin reads and captures see the same edges.
    gpio_e.set_source(5, &signal);
    tim15.set_ti1_source(&signal);
    synchroniser.hand_strobes_to(tim15, tim16);
    bind_handlers();
}

uint64_t hsi_hz_for(double ppm)
{
    // Negating the comparison also rejects NaN, for which every ordered comparison is false.
    if (!(std::fabs(ppm) <= kMaxHsiPpm)) {
        throw std::invalid_argument("internal oscillator error out of range");
    }
    // An error of 100 ppm scales the nominal frequency by 1.0001; 0 leaves it exact.
    return static_cast<uint64_t>(std::llround(static_cast<double>(Rcc::kHsiNominalHz) * (1.0 + ppm * 1e-6)));
}

Board::~Board()
{
    // The thread must end while the core, bus and access target it uses still exist.
    thread_.reset();
    access_target = no_board_target();
    current_ = nullptr;
}

void Board::bind_handlers()
{
    // Exception numbers are 16 plus the interrupt number: TIM6's 54 becomes 70.
    const struct {
        int exception;
        Cpu::Handler handler;
    } table[] = {
        {2, NMI_Handler},        {3, HardFault_Handler}, {4, MemManage_Handler},
        {5, BusFault_Handler},   {6, UsageFault_Handler}, {11, SVC_Handler},
        {12, DebugMon_Handler},  {14, PendSV_Handler},   {15, SysTick_Handler},
        {16 + 39, USART3_IRQHandler}, {16 + 54, TIM6_DAC_IRQHandler}, {16 + 55, TIM7_IRQHandler},
        {16 + 116, TIM15_IRQHandler}, {16 + 117, TIM16_IRQHandler},
    };
    for (const auto& entry : table) {
        cpu.set_handler(entry.exception, entry.handler);
    }
}

// Works once per board, since `thread_` stays set until destruction even if `main` returns.
void Board::start(std::function<void()> main)
{
    if (thread_) {
        throw std::logic_error("the firmware's thread mode is already running");
    }
    thread_ = std::make_unique<FirmwareThread>(cpu, std::move(main));
}

// With firmware running, this can return later than `t`: the core prefers to stop outside handlers
// and yields inside one only from 10 ms past the stop.
void Board::run_until(Time t)
{
    if (thread_) {
        thread_->run_until(t);
    } else {
        scheduler.run_until(t);  // no firmware thread: only the models run
    }
}

}  // namespace sim
