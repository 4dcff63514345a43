// How fast the host back-end simulates the board with the measurement fully
// running: 1 MHz requests and strobes, a 10 MHz input, windows evaluated.
// Prints virtual seconds per wall-clock second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "stm32h7xx_hal.h"

// The bench sets these clocks and calls these timer set-ups itself, in place of the firmware's
// main.
extern uint32_t SystemTimerClock;
extern "C" uint32_t SystemCoreClock;
extern volatile uint8_t F2_mess_status;
extern double F2_ergebnis;
extern volatile uint32_t reg_ereignisse;
void init_t6();
void init_t7();
void init_t15();
void init_t16();

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    sim::Board board{sim::BoardConfig{true, true}};
    board.signal.set({10e6, 0.3, 0, 0, {}, 1});
    // No clock set-up runs in the lambda below, so both frequencies are put in place, in Hz,
    // before the timer set-ups run.
    SystemCoreClock = 480000000;
    SystemTimerClock = 240000000;
    unsigned windows = 0;
    // This stands in for the firmware's thread mode and never returns; run_until() below is what
    // bounds the run.
    board.start([&] {
        init_t6();
        init_t7();
        init_t15();
        init_t16();
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOCEN;
        // Two mode bits belong to each pin: pin 0 is cleared, then set to 01, an output. The
        // port's clock has to be on first, or the write is lost.
        GPIOC->MODER = (GPIOC->MODER & ~0x3UL) | 0x1UL;
        for (;;) {
            if (F2_mess_status == 1) {
                // Clearing the status after counting makes each finished window count once.
                ++windows;
                F2_mess_status = 0;
            }
            __NOP();
        }
    });
    // Timing starts here, which leaves the construction of the board out of the ratio.
    const auto start = std::chrono::steady_clock::now();
    board.run_until(sim::from_seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("capture at 10 MHz input, 1 MHz strobes: %.2f virtual s in %.2f wall s = %.2f virtual s per wall s\n",
                seconds, wall, seconds / wall);
    std::printf("  strobes %llu, windows %u, last result %.10E Hz with %u samples, events fired %llu\n",
                static_cast<unsigned long long>(board.synchroniser.strobes()), windows, F2_ergebnis,
                static_cast<unsigned>(reg_ereignisse), static_cast<unsigned long long>(board.scheduler.fired()));
    return 0;
}
