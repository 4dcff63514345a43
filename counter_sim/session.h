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
#include "output_file.h"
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

// What a session keeps of its outputs: all of them (tests read them after
// the run), or only the latest display state (a long run's memory stays
// flat; the callbacks and the files see everything either way).
enum class History { Kept, Latest };

// The exception watcher is the first base: the core calls it twice a
// microsecond, without adjusting the pointer.
class Session : private sim::ExceptionWatcher, public sim::PinWatcher {
public:
    // Checks the image (emu::ImageError, or ImageFault for its reset) before
    // it opens any output file (OutputError); a failure after the first is
    // opened removes those it created.
    explicit Session(const Options& options, History history = History::Kept);
    ~Session() override;
    // Removes the output files this session created: the run could not
    // start after all.
    void discard_outputs();

    // Runs the board for `duration` of virtual time (or up to the options'
    // end), collecting outputs. Returns false once the end is reached.
    bool advance(sim::Time duration);
    sim::Time end() const { return end_; }
    // Runs on until the serial line under way has been sent (a few
    // milliseconds of virtual time at most, and not past the end): a run
    // ended early then leaves a serial file of complete lines.
    void complete_serial_line();
    // Flushes and closes the files, ends the trace. Throws OutputError for
    // an output lost on the way (as advance() does as soon as it is seen).
    void finish();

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
    uint64_t evaluation_count() const { return evaluation_count_; }
    uint64_t rejected_count() const { return rejected_count_; }

    // Called for every completed serial line and display change.
    std::function<void(const SerialLine&)> on_line;
    std::function<void(const DisplayState&)> on_display;
    std::function<void(const std::string& bytes)> on_serial_bytes;

    void pin_changed(sim::GpioPort& port, int pin, bool level, sim::Time now) override;

private:
    // The capture handler's entry and return: a window is evaluated when
    // it turns MESSEN into FERTIG, or counts it as no result.
    void exception_entered() override;
    void exception_returned() override;
    uint8_t mess_status() const { return mess_status_ ? *mess_status_ : backend_->mess_status(); }
    uint32_t rejected_windows() const { return rejected_windows_ ? *rejected_windows_ : backend_->rejected_windows(); }
    Evaluation record(std::vector<Evaluation>& kept, const char* mark);  // a window's line in the results
    void collect_serial();
    void open_outputs();
    void start_outputs();  // the trace's header, the back-end and the watchers, once the files are open
    void check_outputs() const;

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
    History history_;
    uint64_t evaluation_count_ = 0, evaluated_samples_ = 0, rejected_count_ = 0;
    std::unique_ptr<OutputFile> serial_file_, display_file_, results_file_, vcd_file_, samples_file_;
    uint32_t rejected_at_entry_ = 0;
    const volatile uint8_t* mess_status_ = nullptr;         // the back-end's variables, where it has them
    const volatile uint32_t* rejected_windows_ = nullptr;
};

}  // namespace counter
