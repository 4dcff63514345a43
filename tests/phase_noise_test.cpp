// The input's power-law phase noise: the source's own phase, read back from
// its edges, has the Allan deviation that theory gives for each noise type;
// the noise is the same whatever order it is asked in; edges stay consistent
// with their counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input_signal.h"
#include "noise_presets.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTau0 = sim::PhaseNoise::kStep;
constexpr double kFh = 1.0 / (2.0 * kTau0);  // the noise's upper band edge

// The time deviation of a 1 kHz source, one value per edge: the edge that
// would be at k ms comes at k ms - x.
std::vector<double> phase_from_edges(const sim::PowerLaw& h, uint64_t seed, int n)
{
    sim::InputSignal::Params p;
    p.frequency = 1000.0;
    p.seed = seed;
    sim::InputSignal signal(p);
    signal.set_noise(h);
    std::vector<double> x(static_cast<std::size_t>(n));
    long double t = 0.0L;
    for (int k = 1; k <= n; ++k) {
        t = signal.next_edge_after(t);
        x[static_cast<std::size_t>(k - 1)] = static_cast<double>(static_cast<long double>(k) * 1e-3L - t);
    }
    return x;
}

// Overlapping Allan variance at tau = m tau0 from phase samples.
double avar(const std::vector<double>& x, int m)
{
    const double tau = m * kTau0;
    double sum = 0.0;
    const std::size_t terms = x.size() - 2 * static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < terms; ++i) {
        const double d = x[i + 2 * m] - 2.0 * x[i + m] + x[i];
        sum += d * d;
    }
    return sum / (2.0 * tau * tau * static_cast<double>(terms));
}

// Quantile of chi^2 with nu degrees of freedom (Wilson and Hilferty).
double chi2_quantile(double nu, double z)
{
    const double c = 2.0 / (9.0 * nu);
    return nu * std::pow(1.0 - c + z * std::sqrt(c), 3.0);
}

struct NoiseType {
    const char* name;
    sim::PowerLaw h;
    std::vector<int> m;                          // tau = m tau0
    double (*theory)(const sim::PowerLaw&, double tau, double fh);  // Allan variance, band edge fh
    double (*edf)(double n, double m);           // of the overlapping estimate, n phase samples
};

TEST(PhaseNoise, EachTypeHasTheAllanDeviationOfItsSpectrum)
{
    // Responses of the Allan variance to S_y = h_a f^a, and the equivalent
    // degrees of freedom of its overlapping estimate, both as published for
    // these five types.
    const NoiseType types[] = {
        {"white PM", {1e-22, 0, 0, 0, 0}, {1, 10, 100},
         [](const sim::PowerLaw& h, double tau, double fh) { return 3.0 * h.h2 * fh / (4.0 * kPi * kPi * tau * tau); },
         [](double n, double m) { return (n + 1.0) * (n - 2.0 * m) / (2.0 * (n - m)); }},
        {"flicker PM", {0, 1e-20, 0, 0, 0}, {10, 100, 1000},
         [](const sim::PowerLaw& h, double tau, double fh) {
             return h.h1 * (1.038 + 3.0 * std::log(2.0 * kPi * fh * tau)) / (4.0 * kPi * kPi * tau * tau);
         },
         [](double n, double m) {
             return std::exp(std::sqrt(std::log((n - 1.0) / (2.0 * m)) * std::log((2.0 * m + 1.0) * (n - 1.0) / 4.0)));
         }},
        {"white FM", {0, 0, 1e-20, 0, 0}, {1, 10, 100, 1000},
         [](const sim::PowerLaw& h, double tau, double) { return h.h0 / (2.0 * tau); },
         [](double n, double m) {
             return (3.0 * (n - 1.0) / (2.0 * m) - 2.0 * (n - 2.0) / n) * 4.0 * m * m / (4.0 * m * m + 5.0);
         }},
        {"flicker FM", {0, 0, 0, 1e-20, 0}, {10, 100, 1000},
         [](const sim::PowerLaw& h, double, double) { return 2.0 * std::log(2.0) * h.hm1; },
         [](double n, double m) { return 5.0 * n * n / (4.0 * m * (n + 3.0 * m)); }},
        {"random-walk FM", {0, 0, 0, 0, 1e-20}, {100, 1000, 10000},
         [](const sim::PowerLaw& h, double tau, double) { return 2.0 * kPi * kPi / 3.0 * h.hm2 * tau; },
         [](double n, double m) {
             return (n - 2.0) / m * ((n - 1.0) * (n - 1.0) - 3.0 * m * (n - 1.0) + 4.0 * m * m) /
                    ((n - 3.0) * (n - 3.0));
         }},
    };
    constexpr int kSamples = 1 << 18;  // 262 s of the source
    constexpr double kZ = 3.29;        // 99.9 % two-sided
    for (const NoiseType& type : types) {
        const std::vector<double> x = phase_from_edges(type.h, 7, kSamples);
        for (const int m : type.m) {
            const double measured = avar(x, m);
            // Flicker PM's response depends on the shape of the band edge,
            // which the formula takes as sharp: any edge from 0.8 fh to fh.
            const double expected = type.theory(type.h, m * kTau0, kFh);
            const double edge = std::string(type.name) == "flicker PM" ? 0.8 : 1.0;
            const double expected_low = type.theory(type.h, m * kTau0, edge * kFh);
            const double nu = type.edf(kSamples, m);
            // measured * nu / expected is chi^2 with nu degrees of freedom.
            const double low = measured * nu / chi2_quantile(nu, kZ);
            const double high = measured * nu / chi2_quantile(nu, -kZ);
            EXPECT_LE(low, expected) << type.name << " at m = " << m << ": " << std::sqrt(measured) << " against "
                                     << std::sqrt(expected) << ", edf " << nu;
            EXPECT_GE(high, expected_low) << type.name << " at m = " << m << ": " << std::sqrt(measured)
                                      << " against " << std::sqrt(expected) << ", edf " << nu;
        }
    }
}

TEST(PhaseNoise, TheSameWhateverOrderItIsAskedIn)
{
    const sim::PowerLaw h = sim::find_noise_preset("tcxo")->h;
    const sim::PhaseNoise in_order(h, 3), backwards(h, 3), other_seed(h, 4);
    const std::vector<double> times = {0.0005, 1.0, 17.3, 40.0001, 123.4567};
    std::vector<double> forward;
    for (const double t : times) {
        forward.push_back(in_order.at(t));
    }
    // Far ahead first (every block on the way is made), then back to the
    // start, whose blocks are made again from their saved states.
    for (std::size_t i = times.size(); i-- > 0;) {
        EXPECT_EQ(backwards.at(times[i]), forward[i]) << times[i];
    }
    EXPECT_EQ(in_order.at(0.0), 0.0);
    EXPECT_NE(other_seed.at(17.3), forward[2]);
}

TEST(PhaseNoise, EdgesAndCountsAgree)
{
    // Noisy enough that x moves by many periods of a 10 MHz input.
    for (const char* preset : {"ocxo", "tcxo"}) {
        sim::InputSignal::Params p;
        p.frequency = 10e6;
        sim::PowerLaw h = sim::find_noise_preset(preset)->h;
        h.h0 *= 1e8;
        sim::InputSignal signal(p);
        signal.set_noise(h);
        long double t = 2.5L;
        uint64_t count = signal.edges_until(t);
        for (int i = 0; i < 20000; ++i) {
            const long double edge = signal.next_edge_after(t);
            ASSERT_GT(edge, t) << preset;
            ASSERT_EQ(signal.edges_until(std::nextafter(edge, 0.0L)), count) << preset << " edge " << i;
            ASSERT_EQ(signal.edges_until(edge), count + 1) << preset << " edge " << i;
            t = edge;
            ++count;
        }
        // And the noise is there: 20000 edges are not 2 ms of the ideal signal.
        EXPECT_GT(std::fabs(static_cast<double>(t - 2.5L - 2e-3L)), 1e-12) << preset;
    }
}

TEST(PhaseNoise, NoNoiseLeavesTheEdgesWhereTheyWere)
{
    sim::InputSignal::Params p;
    p.frequency = 12345678.9;
    p.phase = 0.25;
    const sim::InputSignal ideal(p);
    p.seed = 99;
    sim::InputSignal quiet(p);
    quiet.set_noise(sim::PowerLaw{});  // all coefficients 0
    for (const long double t : {0.1L, 1.000000001L, 3.7L}) {
        EXPECT_EQ(quiet.edges_until(t), ideal.edges_until(t));
        EXPECT_EQ(quiet.next_edge_after(t), ideal.next_edge_after(t));
        EXPECT_EQ(quiet.detection_tick_of(1000000, 240000000), ideal.detection_tick_of(1000000, 240000000));
    }
}

}  // namespace
