// The GPIO model: the level of a pin from the port's drivers, an external
// driver and the pull resistor, and the edges its watchers hear, on the
// short paths (a BSRR write, a pulse after pulse) and the general one alike.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

struct EdgeLog : sim::PinWatcher {
    explicit EdgeLog(bool falls = true) : falls(falls) {}
    bool falls;
    std::vector<std::pair<int, bool>> edges;  // pin, level
    void pin_changed(sim::GpioPort&, int pin, bool level, sim::Time) override
    {
        if (pin >= 0) {
            edges.push_back({pin, level});
        }
    }
    bool wants_falling_edges() const override { return falls; }
};

// PA3 and PA4 set up as `mode`, `otyper`, `pupdr` (both pins alike, ODR
// clear), then BSRR words written one after the other: after each, PA3's
// level and what its two watchers and PA4's watcher heard.
TEST(GpioModel, BsrrWritesChangeLevelsAndTellWatchersOnce)
{
    struct Step {
        uint32_t bsrr;
        bool pa3_level;
        std::vector<std::pair<int, bool>> heard;  // by PA3's watchers (each) and PA4's
    };
    struct Case {
        const char* name;
        uint32_t mode, otyper, pupdr;  // per pin
        int external;                  // PA3 driven from outside: -1 none, 0 or 1
        std::vector<Step> steps;
    };
    constexpr uint32_t S3 = 1u << 3, R3 = 1u << 19, S4 = 1u << 4, R4 = 1u << 20;
    const Case cases[] = {
        {"push-pull output", 1, 0, 0, -1,
         {{S3, true, {{3, true}}},
          {S3, true, {}},
          {R3, false, {{3, false}}},
          {S3 | R3, true, {{3, true}}},  // the set bit wins
          {S4, true, {{4, true}}},
          {R3 | R4, false, {{3, false}, {4, false}}}}},
        {"open drain with pull-up", 1, 1, 1, -1,
         {{R3, false, {}}, {S3, true, {{3, true}}}, {S3, true, {}}, {R3, false, {{3, false}}}}},
        {"open drain held low from outside", 1, 1, 1, 0,
         {{R3, false, {}}, {S3, false, {}}}},
        {"push-pull output against an outside driver", 1, 0, 0, 1,
         {{R3, false, {}}, {S3, true, {{3, true}}}, {R3, false, {{3, false}}}}},
        {"input with pull-up", 0, 0, 1, -1, {{R3, true, {}}, {S3 | S4, true, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board fresh{sim::BoardConfig{true, true}};
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOAEN;
        GPIOA->BSRR = (S3 | S4) << 16;
        GPIOA->OTYPER = (c.otyper << 3) | (c.otyper << 4);
        GPIOA->PUPDR = (GPIOA->PUPDR & ~(0xFu << 6)) | (c.pupdr << 6) | (c.pupdr << 8);
        GPIOA->MODER = (GPIOA->MODER & ~(0xFu << 6)) | (c.mode << 6) | (c.mode << 8);
        if (c.external >= 0) {
            fresh.gpio_a.drive(3, c.external, fresh.now());
        }
        EdgeLog first, second, other;
        fresh.gpio_a.watch(3, &first);
        fresh.gpio_a.watch(3, &second);
        fresh.gpio_a.watch(4, &other);
        for (const Step& step : c.steps) {
            SCOPED_TRACE("BSRR " + std::to_string(step.bsrr));
            first.edges.clear();
            second.edges.clear();
            other.edges.clear();
            GPIOA->BSRR = step.bsrr;
            EXPECT_EQ((GPIOA->IDR >> 3) & 1u, step.pa3_level ? 1u : 0u);
            std::vector<std::pair<int, bool>> heard = first.edges;
            heard.insert(heard.end(), other.edges.begin(), other.edges.end());
            EXPECT_EQ(heard, step.heard);
            EXPECT_EQ(second.edges, first.edges);
        }
    }
}

// The BSRR write's short path knows the push-pull outputs from the port's
// configuration: an output turned open drain after its mode, against an
// outside driver holding the line low, is released by a set and stays low.
TEST(GpioModel, AnOutputTurnedOpenDrainIsReleasedByASet)
{
    sim::Board board{sim::BoardConfig{true, true}};
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOAEN;
    GPIOA->MODER = (GPIOA->MODER & ~(3u << 6)) | (1u << 6);  // PA3 output, push-pull
    board.gpio_a.drive(3, 0, board.now());
    EdgeLog log;
    board.gpio_a.watch(3, &log);
    const auto pa3 = [] { return (GPIOA->IDR >> 3) & 1u; };
    GPIOA->BSRR = 1u << 3;
    EXPECT_EQ(pa3(), 1u) << "push-pull drives over the outside driver";
    GPIOA->BSRR = 1u << 19;
    GPIOA->OTYPER = 1u << 3;  // open drain from now on
    GPIOA->BSRR = 1u << 3;
    EXPECT_EQ(pa3(), 0u) << "released: the outside driver holds it low";
    EXPECT_EQ(log.edges, (std::vector<std::pair<int, bool>>{{3, true}, {3, false}}));
    board.gpio_a.drive(3, -1, board.now());
    EXPECT_EQ(pa3(), 0u) << "released and floating: no pull-up";
}

// Pulses whose fall nobody watches end as a level of time: the next pulse on
// the pin rises again, alone on its port or beside a pulse of another pin.
TEST(GpioModel, PulseAfterPulseRisesEachTimeAndEndsAtItsTime)
{
    sim::Board board{sim::BoardConfig{true, true}};
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOAEN;
    EdgeLog on1(false), on2(false);
    board.gpio_a.watch(1, &on1);
    board.gpio_a.watch(2, &on2);
    const sim::Time length = 40 * sim::kNs;
    const auto level = [&](int pin) { return board.gpio_a.level(pin, board.now()); };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const sim::Time start = board.now();
        board.gpio_a.drive_pulse(1, start + length, start);
        if (round == 1) {
            board.gpio_a.drive_pulse(2, start + 2 * length, start);  // two pulses at once on the port
        }
        EXPECT_TRUE(level(1));
        board.run_until(start + length - 1);
        EXPECT_TRUE(level(1));
        board.run_until(start + length);
        EXPECT_FALSE(level(1));
        EXPECT_EQ(level(2), round == 1);
        board.run_until(start + sim::kUs);
        EXPECT_FALSE(level(2));
        EXPECT_EQ(on1.edges.size(), static_cast<std::size_t>(round + 1)) << "one rising edge per pulse";
    }
    // A pulse that comes while the last is still high only makes it longer.
    const sim::Time start = board.now();
    board.gpio_a.drive_pulse(1, start + length, start);
    board.run_until(start + length / 2);
    board.gpio_a.drive_pulse(1, board.now() + length, board.now());
    board.run_until(start + length + length / 4);
    EXPECT_TRUE(level(1));
    board.run_until(start + 2 * length);
    EXPECT_FALSE(level(1));
    EXPECT_EQ(on1.edges.size(), 4u) << "no rising edge where the pin was already high";
    EXPECT_EQ(on2.edges.size(), 1u);
    for (const auto& [pin, rising] : on1.edges) {
        EXPECT_EQ(pin, 1);
        EXPECT_TRUE(rising);
    }
    EXPECT_EQ((GPIOA->IDR >> 1) & 3u, 0u);
}

}  // namespace
