// The strobe's and the capture's paths without the long double steps give the
// long double steps' answers, bit for bit, wherever they answer at all:
// - a time in seconds plus a delay, rounded to the picosecond, against the
//   x87 expression, with ties in both of its roundings;
// - the input's next edge after a time in picoseconds, and the edges a timer
//   detects by a tick, against the long double quotient of the time, with
//   times on the input's edges where the two cannot be told apart cheaply.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "extended_picoseconds.h"
#include "input_signal.h"

namespace {

using sim::Time;

// What the strobe's long double path gives for an edge and a delay.
Time long_double_picoseconds(double seconds, Time delay)
{
    const long double at = static_cast<long double>(seconds) * static_cast<long double>(sim::kS) +
                           static_cast<long double>(delay);
    return static_cast<Time>(std::llround(at));
}

TEST(ExtendedPicoseconds, EqualsTheLongDoubleExpression)
{
    if (LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double is not the x87 format here";
    }
    struct Case {
        double seconds;
        Time delay;
    };
    std::vector<Case> cases;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> decade(-9.0, 5.0);
    std::uniform_int_distribution<Time> delay(0, 10'000'000);
    for (int i = 0; i < 200000; ++i) {
        cases.push_back({std::pow(10.0, decade(rng)), i % 4 == 0 ? 0 : delay(rng)});
    }
    // Ties of the last rounding: an odd multiple of 2^-13 s is a whole
    // number and a half of picoseconds (10^12 = 2^12 * 5^12), exactly.
    for (uint64_t j = 1; j < 1u << 20; j += 997) {
        cases.push_back({std::ldexp(static_cast<double>(2 * j + 1), -13), j % 7});
    }
    // Ties of the product's rounding to 64 bits: significands whose product
    // with 10^12 has exactly half a unit below the kept bits, and their
    // neighbours. With a 2^52 significand the product has 92 or 93 bits,
    // so 28 or 29 are dropped; 10^12 brings 12 zero bits, 5^12 the rest.
    // (Below 2^62 ps a unit of the product is at most a quarter picosecond,
    // so the direction of such a tie never shows in the whole picosecond;
    // the bits around it do.)
    const uint64_t five12 = 244140625;
    for (unsigned dropped : {28u, 29u}) {
        const unsigned odd_bits = dropped - 12;  // what the significand times 5^12 must end in
        const uint64_t modulus = 1ULL << odd_bits;
        uint64_t inverse = 1;  // 5^12's inverse modulo 2^odd_bits, by Newton's steps
        for (int k = 0; k < 6; ++k) {
            inverse *= 2 - five12 * inverse;
        }
        const uint64_t wanted = (modulus / 2) * inverse % modulus;  // significand * 5^12 = half mod 2^odd_bits
        std::uniform_int_distribution<uint64_t> multiple(0, (1ULL << 52) / modulus - 1);
        for (int i = 0; i < 500; ++i) {
            const uint64_t s = (1ULL << 52) + wanted + modulus * multiple(rng);
            for (int64_t nudge : {-1, 0, 1}) {
                const double base = std::ldexp(static_cast<double>(static_cast<int64_t>(s) + nudge), -52);
                for (int scale : {-20, 0, 12}) {
                    cases.push_back({std::ldexp(base, scale), 0});
                    cases.push_back({std::ldexp(base, scale), 10000});
                }
            }
        }
    }
    // A delay that carries the whole picoseconds past a power of two: the
    // sum has a bit more than the product, and its lowest bit is rounded
    // off, which shows where few fraction bits are left (times near 2^62 ps)
    // and the fraction is near a half.
    // Consecutive doubles just below 2^k ps give every pattern of the
    // product's fraction bits there.
    for (int k = 20; k <= 61; ++k) {
        double s = std::ldexp(1.0, k) / 1e12;
        for (int i = 0; i < 256; ++i) {
            s = std::nextafter(s, 0.0);
            for (Time d : {Time(1), Time(2), Time(5), Time(2000)}) {
                cases.push_back({s, d});
            }
        }
    }
    unsigned answered = 0;
    for (const Case& c : cases) {
        Time got = 0;
        if (sim::extended_picoseconds(c.seconds, c.delay, got)) {
            ++answered;
            ASSERT_EQ(got, long_double_picoseconds(c.seconds, c.delay))
                << std::hexfloat << c.seconds << " s + " << c.delay << " ps";
        }
    }
    // Everything from a picosecond to a day is in range.
    EXPECT_GT(answered, cases.size() * 9 / 10);
}

TEST(ExtendedPicoseconds, DeclinesWhatItCannotRepresent)
{
    Time out = 123;
    const double outside[] = {0.0, -0.0, -1e-6, std::ldexp(1.0, -1060) /* subnormal */, INFINITY, NAN,
                              5e6 /* 5e18 ps: at or above 2^62 */, 1e-20 /* below a picosecond */};
    for (double s : outside) {
        EXPECT_FALSE(sim::extended_picoseconds(s, 10000, out)) << s;
    }
    EXPECT_FALSE(sim::extended_picoseconds(1.0, 1ULL << 63, out));
    EXPECT_EQ(out, 123u);
    // Just below the range's top the answer is still the long double one.
    ASSERT_TRUE(sim::extended_picoseconds(4.6e6, 7, out));
    EXPECT_EQ(out, long_double_picoseconds(4.6e6, 7));
}

struct SignalCase {
    const char* name;
    double frequency;
    double phase;
};

class CertainEdges : public ::testing::TestWithParam<SignalCase> {};

// The long double paths as the input model takes them where the shortcut
// declines: the quotient of the time, rounded to double.
int64_t floor_of(double x)
{
    const int64_t i = static_cast<int64_t>(x);
    return static_cast<double>(i) > x ? i - 1 : i;
}

TEST_P(CertainEdges, AreTheLongDoubleEdges)
{
    const SignalCase& c = GetParam();
    sim::InputSignal::Params p;
    p.frequency = c.frequency;
    p.phase = c.phase;
    const sim::InputSignal signal(p);
    const double period_ps = 1e12 / c.frequency;

    std::vector<Time> times;
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<Time> anywhere(0, 3'000'000'000'000'000ULL);  // the first 3000 s
    for (int i = 0; i < 20000; ++i) {
        times.push_back(anywhere(rng));
    }
    // On the edges and a picosecond beside them, where the phase is whole
    // or within rounding of it.
    for (int i = 0; i < 2000; ++i) {
        const double n = std::floor(static_cast<double>(anywhere(rng)) / period_ps);
        const Time on = static_cast<Time>(std::llround((n - c.phase) * period_ps));
        for (Time t : {on - 1, on, on + 1}) {
            times.push_back(t);
        }
    }
    unsigned declined = 0;
    for (Time now : times) {
        double edge = 0.0;
        if (!signal.next_edge_after_certain(now, edge)) {
            ++declined;
            continue;
        }
        const long double t = static_cast<long double>(now) / static_cast<long double>(sim::kS);
        ASSERT_EQ(edge, static_cast<double>(signal.next_edge_after(t))) << now << " ps";
    }
    EXPECT_LT(declined, times.size() / 2);  // it declines only on or beside an edge

    // The strobe's whole picosecond from the edge and a delay, against the
    // long double steps of the edge's quotient. It declines where the sum
    // is within its slack of a half picosecond, and the slack grows with
    // time: in the first 35 s (2^45 ps) that is rare.
    std::uniform_int_distribution<Time> early(0, 1ULL << 45);
    for (int i = 0; i < 20000; ++i) {
        times.push_back(early(rng));
    }
    unsigned early_declined = 0, early_times = 0;
    for (Time now : times) {
        for (Time delay : {Time{0}, 10 * sim::kNs, Time{123457}}) {
            Time at = 0;
            const bool certain = signal.next_edge_picoseconds_certain(now, delay, at);
            if (now < (1ULL << 45)) {
                ++early_times;
                early_declined += certain ? 0 : 1;
            }
            if (!certain) {
                continue;
            }
            const long double t = static_cast<long double>(now) / static_cast<long double>(sim::kS);
            const long double exact =
                signal.next_edge_after(t) * static_cast<long double>(sim::kS) + static_cast<long double>(delay);
            ASSERT_EQ(at, static_cast<Time>(std::llround(exact))) << now << " ps, delay " << delay;
        }
    }
    EXPECT_LT(early_declined, early_times / 4);

    // A timer's count by a tick, at and around the ticks of the edges.
    const uint64_t fclk = 240'000'000;
    std::vector<uint64_t> ticks;
    std::uniform_int_distribution<uint64_t> tick(1, 240'000'000ULL * 3000);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t k = tick(rng);
        ticks.push_back(k);
        const uint64_t on = static_cast<uint64_t>(
            std::llround((std::floor(static_cast<double>(k) * c.frequency / fclk) - c.phase) * fclk / c.frequency));
        for (uint64_t near : {on - 1, on, on + 1}) {
            ticks.push_back(near);
        }
    }
    for (uint64_t k : ticks) {
        const long double t = static_cast<long double>(k) / static_cast<long double>(fclk);
        const int64_t m = floor_of(c.phase + c.frequency * static_cast<double>(t));
        const int64_t first = static_cast<int64_t>(std::floor(c.phase)) + 1;
        const uint64_t expected = m >= first ? static_cast<uint64_t>(m - first + 1) : 0;
        ASSERT_EQ(signal.detected_until_tick(k, fclk), expected) << "tick " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CertainEdges,
    ::testing::Values(SignalCase{"TenMegahertz", 10e6, 0.0}, SignalCase{"UnroundFrequency", 12345678.9, 0.3},
                      SignalCase{"Slow", 1234.5678, 0.75}, SignalCase{"HundredMegahertz", 100e6, 0.0},
                      SignalCase{"LateStart", 10e6, 1e6 + 0.5},
                      // Whole hertz whose period is no whole picosecond count;
                      // the slowest whole period below 2^40 ps.
                      SignalCase{"WholeHertzUnevenPeriod", 3e6, 0.0}, SignalCase{"OneHertz", 1.0, 0.0}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(CertainEdges, DeclineWhereOnlyTheGeneralPathKnows)
{
    double edge;
    sim::InputSignal::Params p;
    const sim::InputSignal steady(p);
    EXPECT_FALSE(steady.next_edge_after_certain(1ULL << 53, edge));  // past 2.5 hours
    EXPECT_TRUE(steady.next_edge_after_certain((1ULL << 53) - 12345, edge));
    Time at;
    EXPECT_TRUE(steady.next_edge_picoseconds_certain((1ULL << 49) - 4'000'000, 0, at));
    EXPECT_FALSE(steady.next_edge_picoseconds_certain((1ULL << 49) + 4'000'000, 0, at));  // the slack is half a ps
    EXPECT_FALSE(steady.next_edge_picoseconds_certain(123456789, 1ULL << 53, at));

    for (auto change : {+[](sim::InputSignal::Params& q) { q.jitter = 1e-9; },
                        +[](sim::InputSignal::Params& q) { q.drift = 0.5; },
                        +[](sim::InputSignal::Params& q) { q.gaps = {{1.0, 2.0}}; },
                        +[](sim::InputSignal::Params& q) { q.frequency = 0.0; }}) {
        sim::InputSignal::Params q;
        change(q);
        const sim::InputSignal other(q);
        EXPECT_FALSE(other.next_edge_after_certain(123456789, edge));
        EXPECT_FALSE(other.next_edge_picoseconds_certain(123456789, 0, at));
    }
    sim::InputSignal off(p);
    sim::Reference ref;
    ref.ppm = 50.0;
    off.set_reference(ref);
    EXPECT_FALSE(off.next_edge_after_certain(123456789, edge));
    EXPECT_FALSE(off.next_edge_picoseconds_certain(123456789, 0, at));
}

struct OffsetCase {
    const char* name;
    double frequency;
    double phase;
    double ppm;
};

class OffsetEdges : public ::testing::TestWithParam<OffsetCase> {};

// With a crystal that is off, the strobe's picosecond without the edge's
// search is the search's, rounded as the strobe rounds it.
TEST_P(OffsetEdges, AreTheSearchedEdges)
{
    const OffsetCase& c = GetParam();
    sim::InputSignal::Params p;
    p.frequency = c.frequency;
    p.phase = c.phase;
    sim::InputSignal signal(p);
    sim::Reference ref;
    ref.ppm = c.ppm;
    signal.set_reference(ref);

    std::mt19937_64 rng(9);
    std::uniform_int_distribution<Time> anywhere(1, 20'000'000'000'000'000ULL);  // the first 20000 s
    std::vector<Time> times;
    for (int i = 0; i < 20000; ++i) {
        times.push_back(anywhere(rng));
    }
    // A picosecond after an edge and the last before one, in board time.
    for (int i = 0; i < 3000; ++i) {
        const long double t = static_cast<long double>(anywhere(rng)) / static_cast<long double>(sim::kS);
        const long double edge = signal.next_edge_after(t);
        const Time at = static_cast<Time>(std::llround(edge * static_cast<long double>(sim::kS)));
        for (Time near : {at - 1, at, at + 1}) {
            times.push_back(near);
        }
    }
    unsigned answered = 0;
    for (Time now : times) {
        const long double t = static_cast<long double>(now) / static_cast<long double>(sim::kS);
        for (Time delay : {Time(0), Time(10000)}) {
            Time got = 0;
            if (!signal.offset_edge_picoseconds(t, delay, got)) {
                continue;
            }
            ++answered;
            const long double at = signal.next_edge_after(t) * static_cast<long double>(sim::kS) +
                                   static_cast<long double>(delay);
            ASSERT_EQ(got, static_cast<Time>(std::llround(at))) << now << " ps, delay " << delay;
        }
    }
    EXPECT_GT(answered, times.size());  // of twice as many asked

    // The count a capture takes: against the same signal with a gap far
    // beyond the run, which keeps it on the general path without changing
    // a count before the gap.
    p.gaps = {{1e9, 1e9 + 1.0}};
    sim::InputSignal general(p);
    general.set_reference(ref);
    const uint64_t fclk = 240'000'000;
    std::uniform_int_distribution<uint64_t> tick(1, fclk * 20000);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t k = tick(rng);
        // And the ticks around the edge that comes next in board time.
        const long double edge = signal.next_edge_after(static_cast<long double>(k) / fclk);
        const uint64_t on = static_cast<uint64_t>(std::ceil(edge * fclk));
        for (uint64_t near : {k, on - 1, on, on + 1}) {
            ASSERT_EQ(signal.detected_until_tick(near, fclk), general.detected_until_tick(near, fclk)) << "tick " << near;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crystals, OffsetEdges,
    ::testing::Values(OffsetCase{"FiftyFast", 10e6, 0.0, 50.0}, OffsetCase{"ThirtySlow", 12345678.9, 0.3, -30.0},
                      OffsetCase{"LimitFast", 1234.5678, 0.75, 1000.0}, OffsetCase{"LimitSlow", 100e6, 0.0, -1000.0},
                      OffsetCase{"Tiny", 10e6, 1e6 + 0.5, 0.001}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return info.param.name; });

TEST(OffsetEdges, DeclineWhereTheCrystalOrTheInputIsNotSteady)
{
    const long double t = 1.234567L;
    Time out = 0;
    sim::Reference offset;
    offset.ppm = 50.0;
    const sim::InputSignal::Params steady;
    sim::InputSignal exact(steady);
    EXPECT_FALSE(exact.offset_edge_picoseconds(t, 0, out));  // an exact crystal: the plain path's case
    sim::InputSignal off(steady);
    off.set_reference(offset);
    EXPECT_TRUE(off.offset_edge_picoseconds(t, 0, out));

    sim::Reference ageing = offset;
    ageing.ageing_ppm_per_day = 1.0;
    sim::Reference noisy = offset;
    noisy.noise.h0 = 1e-22;
    for (const sim::Reference& r : {ageing, noisy}) {
        sim::InputSignal s(steady);
        s.set_reference(r);
        EXPECT_FALSE(s.offset_edge_picoseconds(t, 0, out));
    }
    for (auto change : {+[](sim::InputSignal::Params& q) { q.jitter = 1e-9; },
                        +[](sim::InputSignal::Params& q) { q.drift = 0.5; },
                        +[](sim::InputSignal::Params& q) { q.gaps = {{1.0, 2.0}}; },
                        +[](sim::InputSignal::Params& q) { q.phase = -0.5; }}) {
        sim::InputSignal::Params q;
        change(q);
        sim::InputSignal s(q);
        s.set_reference(offset);
        EXPECT_FALSE(s.offset_edge_picoseconds(q.phase < 0 ? 1e-9L : t, 0, out));  // edge 0, or not steady
    }
}

}  // namespace
