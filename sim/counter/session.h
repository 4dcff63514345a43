// One run of the simulated counter: the firmware on the board, configured by
// the command line, with its outputs collected as the board produces them.
// counter-sim and the scenario tests both run through this.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "board.h"
#include "options.h"
#include "vcd_writer.h"

namespace counter {

struct SerialLine {
    sim::Time at;  // end of the line's last byte
    std::string text;  // without CR LF
};
struct DisplayState {
    sim::Time at;
    std::string line1, line2;
};
struct Evaluation {
    sim::Time at;
    double result;
    uint32_t samples;
};

class Session : public sim::PinWatcher {
public:
    explicit Session(const Options& options);
    ~Session() override;

    // Runs the board for `duration` of virtual time (or up to the options'
    // end), collecting outputs. Returns false once the end is reached.
    bool advance(sim::Time duration);
    sim::Time end() const { return end_; }
    void finish();  // flushes files, ends the trace

    sim::Board& board() { return *board_; }
    const Backend& backend() const { return *backend_; }
    Backend& backend() { return *backend_; }
    const std::string& serial_bytes() const { return serial_; }
    const std::vector<SerialLine>& serial_lines() const { return lines_; }
    const std::vector<DisplayState>& display() const { return display_; }
    const std::vector<Evaluation>& evaluations() const { return evaluations_; }
    // Windows evaluated that the firmware did not take as a result (a gap, no events).
    const std::vector<Evaluation>& rejected() const { return rejected_; }
    uint64_t samples() const;

    // Called for every completed serial line and display change.
    std::function<void(const SerialLine&)> on_line;
    std::function<void(const DisplayState&)> on_display;
    std::function<void(const std::string& bytes)> on_serial_bytes;

    void pin_changed(sim::GpioPort& port, int pin, bool level, sim::Time now) override;

private:
    void collect_serial();
    std::FILE* open(const std::string& name);

    Options options_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<VcdWriter> vcd_;
    sim::Time end_ = sim::kNever;
    std::string serial_;
    std::size_t serial_seen_ = 0;
    std::string partial_line_;
    std::vector<SerialLine> lines_;
    std::vector<DisplayState> display_;
    std::vector<Evaluation> evaluations_;
    std::vector<Evaluation> rejected_;
    bool evaluating_ = false;
    uint32_t rejected_at_entry_ = 0;
    std::FILE* serial_file_ = nullptr;
    std::FILE* display_file_ = nullptr;
    std::FILE* results_file_ = nullptr;
    std::FILE* vcd_file_ = nullptr;
    std::FILE* samples_file_ = nullptr;
};

}  // namespace counter
