/*
 * Builds a simulated board from the command line's options, runs the firmware on it in slices of
 * virtual time and turns what the board does into files, callbacks and kept records. The
 * constructor sets up the board, checks an image if one is given, opens the output files and only
 * then attaches the watchers. While advance() runs the back-end, the exception and pin callbacks
 * record windows and display changes as they happen; serial bytes are collected after each slice.
 * Write failures inside callbacks stay silent until advance() or finish() raises them, so finish()
 * has to be called for a late loss to be reported.
 */
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "firmware_entry.h"
#include "image_start_check.h"
#include "option_checks.h"

namespace counter {

namespace {
constexpr int kCaptureException = 16 + 116;
constexpr int kDisplayEnable = 11;  // PD11, E of the display bus
}  // namespace

void Session::open_outputs()
{
    // The two arrays run in parallel: entry i of one belongs to entry i of the other, so a new
    // output goes into both at the same place.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--serial", &options_.serial}, {"--display-log", &options_.display_log}, {"--results", &options_.results},
        {"--vcd", &options_.vcd},       {"--samples", &options_.samples}};
    std::unique_ptr<OutputFile>* files[] = {&serial_file_, &display_file_, &results_file_, &vcd_file_,
                                            &samples_file_};
    try {
        // An option left empty leaves its pointer null, which the rest of the class reads as
        // "output not asked for".
        for (std::size_t i = 0; i < std::size(outputs); ++i) {
            if (!outputs[i].second->empty()) {
                *files[i] = std::make_unique<OutputFile>(outputs[i].first, *outputs[i].second);
            }
        }
        for (auto* f : files) {
            if (*f) {
                (*f)->truncate();
            }
        }
    } catch (const OutputError&) {
        // The output that failed to open never reached its pointer, so only those opened before it
        // are discarded.
        for (auto* f : files) {
            if (*f) {
                (*f)->discard();
            }
        }
        throw;
    }
}

void Session::discard_outputs()
{
    for (auto* f : {&serial_file_, &display_file_, &results_file_, &vcd_file_, &samples_file_}) {
        if (*f) {
            (*f)->discard();
        }
    }
}

void Session::check_outputs() const
{
    for (const auto* f : {&serial_file_, &display_file_, &results_file_, &vcd_file_, &samples_file_}) {
        if (*f) {
            (*f)->check();
        }
    }
}

Session::Session(const Options& options, History history) : options_(options), history_(history)
{
    sim::BoardConfig config{!options_.no_crystal, firmware_needs_operating_clocks(), options_.hsi_ppm};
    config.reference = options_.reference;
    config.crystal_start = sim::from_seconds(options_.crystal_start.value_or(0.0));
    config.pll1_locks = !options_.pll_no_lock;
    board_ = std::make_unique<sim::Board>(config);
    sim::Board& b = *board_;

    sim::InputSignal::Params signal;
    signal.frequency = options_.freq;
    signal.phase = options_.phase;
    signal.jitter = options_.jitter;
    signal.drift = options_.drift;
    signal.gaps = options_.gaps;
    if (options_.seed) {
        signal.seed = *options_.seed;
    }
    b.signal.set(signal);
    b.signal.set_noise(options_.noise);
    if (!options_.steps.empty() || options_.miss_edges > 0.0 || options_.extra_edges > 0.0) {
        b.signal.set_disturbances({options_.steps, options_.miss_edges, options_.extra_edges});
    }
    sim::Synchroniser::Params sync;
    sync.mode = options_.aligned ? sim::Synchroniser::Mode::Aligned : sim::Synchroniser::Mode::Free;
    sync.jitter = options_.strobe_jitter;
    b.synchroniser.set(sync);
    b.lcd.set_absent(options_.no_display);
    b.lcd.set_busy_stuck(options_.display_stuck_busy);
    if (options_.rx_flood > 0.0) {
        // A peer sending at exactly 115200 Bd: frames back to back at the line
        // rate, or spaced out to the given rate.
        const sim::Time bit = sim::kS / 115200;
        // At 1000 frames a second the period is 1 ms, a frame of 10 bits takes about 87 us, and
        // the gap is about 913 us. At 20000 the period of 50 us is shorter than a frame: the gap
        // becomes 0 and the line rate is the limit.
        const sim::Time period = static_cast<sim::Time>(static_cast<double>(sim::kS) / options_.rx_flood);
        b.usart3.start_source([](uint64_t n) { return sim::Usart3Model::RxFrame{uint8_t('A' + n % 26)}; }, bit,
                              period > 10 * bit ? period - 10 * bit : 0);
    }
    end_ = sim::from_seconds(options_.seconds ? *options_.seconds : max_virtual_seconds());

    // The image is checked before any output exists (its reset too); the
    // host build's firmware starts once the outputs watch.
    if (!options_.image.empty()) {
        // The last flag tells the back-end early that samples are wanted; the file itself is
        // handed over in start_outputs(), as it is not open yet.
        backend_ = make_image_backend(b, {options_.image, options_.emulate_idle, !options_.samples.empty()});
        check_image_start(*backend_, b.now(), options_.image);
    }
    open_outputs();
    // A constructor that throws does not run ~Session(), and the destructors of the files only
    // close them, so removing them has to be done here.
    try {
        start_outputs();
    } catch (...) {
        discard_outputs();  // the run never started: it leaves no file behind
        throw;
    }
}

void Session::start_outputs()
{
    sim::Board& b = *board_;
    if (vcd_file_) {
        std::vector<std::string> pins = options_.vcd_signals.empty() ? traceable_pins() : options_.vcd_signals;
        const sim::Time from = options_.vcd_window ? sim::from_seconds(options_.vcd_window->first) : 0;
        const sim::Time to = options_.vcd_window ? sim::from_seconds(options_.vcd_window->second) : sim::kNever;
        vcd_ = std::make_unique<VcdWriter>(b, vcd_file_->file(), pins, from, to);
        vcd_file_->flush();
    }
    // Still null means that no image was given. The trace is attached by now, so it sees the host
    // firmware from its start.
    if (!backend_) {
        backend_ = make_host_backend(b);
    }
    if (samples_file_) {
        backend_->write_samples_to(samples_file_->file());
    }
    // Either pointer may be null; mess_status() and rejected_windows() then ask the back-end at
    // each call.
    mess_status_ = backend_->mess_status_variable();
    rejected_windows_ = backend_->rejected_windows_variable();
    backend_->watch_exception(kCaptureException, this);
    b.gpio_d.watch(kDisplayEnable, this);
    // Gives pin_changed() a state to compare with: display_.back() needs a non-empty list. This
    // first state goes neither to the file nor to on_display.
    display_.push_back({0, b.lcd.line(0), b.lcd.line(1)});
}

Session::~Session() = default;

void Session::exception_entered()
{
    evaluating_ = mess_status() == 0;
    rejected_at_entry_ = rejected_windows();
}

// Compares with the snapshot taken at entry. Status 0 then 1 is a result; status 0 then 0 with the
// rejected count going from 4 to 5 is a "no-result" line; neither change means no window ended. A
// result takes precedence if both changed.
void Session::exception_returned()
{
    if (evaluating_ && mess_status() == 1) {
        ++evaluation_count_;
        evaluated_samples_ += record(evaluations_, "").samples;
    } else if (rejected_windows() != rejected_at_entry_) {
        ++rejected_count_;
        record(rejected_, " no-result");
    }
}

Evaluation Session::record(std::vector<Evaluation>& kept, const char* mark)
{
    const FirmwareState f = backend_->firmware();
    const Evaluation e{board_->now(), f.ergebnis, f.ereignisse};
    if (history_ == History::Kept) {
        kept.push_back(e);
    }
    if (results_file_) {
        // 17 significant digits let the double be read back exactly. An accepted window has three
        // fields, a rejected one a fourth from `mark`.
        results_file_->print("%.9f %.17g %u%s\n", sim::to_seconds(e.at), e.result, e.samples, mark);
        results_file_->flush();  // a line as it completes: followed by tail -f, kept by a kill
    }
    return e;
}

void Session::pin_changed(sim::GpioPort&, int, bool level, sim::Time now)
{
    if (level) {
        return;  // the controller takes a nibble on the falling edge of E
    }
    const std::string l1 = board_->lcd.line(0), l2 = board_->lcd.line(1);
    if (l1 == display_.back().line1 && l2 == display_.back().line2) {
        return;
    }
    // Cleared only after the comparison above, which needs the old state, and refilled at once, so
    // the list is never left empty.
    if (history_ == History::Latest) {
        display_.clear();
    }
    display_.push_back({now, l1, l2});
    if (display_file_) {
        display_file_->print("%.6f|%s|%s|\n", sim::to_seconds(now), l1.c_str(), l2.c_str());
        display_file_->flush();
    }
    if (on_display) {
        // The reference points into display_, which the next change may clear or reallocate: a
        // callback that wants the state later copies it.
        on_display(display_.back());
    }
}

// Takes up where the last call stopped, with an unfinished line carried in partial_line_. From
// "AB\r\nC" it makes the line "AB" and keeps "C", while all five bytes go unaltered to the file
// and on_serial_bytes.
void Session::collect_serial()
{
    const auto& record = board_->usart3.tx_record();
    std::string fresh;
    for (; serial_seen_ < record.size(); ++serial_seen_) {
        const auto& byte = record[serial_seen_];
        fresh += static_cast<char>(byte.byte);
        if (byte.byte == '\n') {
            // Only a CR right before the LF is dropped, even if it came in an earlier call; any
            // other CR stays in the text.
            if (!partial_line_.empty() && partial_line_.back() == '\r') {
                partial_line_.pop_back();
            }
            const SerialLine line{byte.end, partial_line_};
            partial_line_.clear();
            if (history_ == History::Kept) {
                lines_.push_back(line);
            }
            if (on_line) {
                on_line(line);
            }
        } else {
            partial_line_ += static_cast<char>(byte.byte);
        }
    }
    // Record and index are reset together: with an index of 100 left over, the first 100 bytes of
    // the new record would be skipped.
    if (history_ == History::Latest) {
        board_->usart3.clear_tx_record();
        serial_seen_ = 0;
    }
    if (!fresh.empty()) {
        if (history_ == History::Kept) {
            serial_ += fresh;
        }
        if (serial_file_) {
            serial_file_->write(fresh);
            serial_file_->flush();
        }
        if (on_serial_bytes) {
            on_serial_bytes(fresh);
        }
    }
}

bool Session::advance(sim::Time duration)
{
    sim::Board& b = *board_;
    sim::Time target = b.now() + duration;
    if (target > end_) {
        target = end_;
    }
    try {
        backend_->run_until(target);
    } catch (const ImageFault&) {
        // What the firmware sent before the fault still reaches the file and the callbacks.
        collect_serial();
        throw;
    }
    // The session reads only the rendered lines and the serial bytes: keep a
    // long run's memory flat (--rx-flood receives a byte every 87 us).
    b.lcd.clear_records();
    b.usart3.clear_rx_record();
    collect_serial();
    if (vcd_) {
        // Runs after every slice and again in finish(), so the writer has to accept repeated calls
        // with a later time.
        vcd_->finish(b.now());
        vcd_file_->flush();
    }
    if (samples_file_) {
        samples_file_->flush();  // written by the image's hook: a failure is seen here
    }
    // Comes after the flushes, so that a failure they bring out is raised in this same slice.
    check_outputs();
    return b.now() < end_;
}

void Session::complete_serial_line()
{
    // The longest line the firmware sends takes under 3 ms at 115200 Bd.
    const sim::Time limit = std::min(end_, board_->now() + 20 * sim::kMs);
    // advance() updates partial_line_, which ends the loop. Slices of 100 us, little more than one
    // byte's time, stop the run soon after the LF; a line still open at the limit stays
    // incomplete.
    while (!partial_line_.empty() && board_->now() < limit) {
        advance(std::min<sim::Time>(100 * sim::kUs, limit - board_->now()));
    }
}

void Session::finish()
{
    collect_serial();
    if (vcd_) {
        vcd_->finish(board_->now());
    }
    // Every file is closed, and the first failure reported.
    std::string failure;
    // Each close has its own try, so one lost output does not keep the others from being closed.
    for (auto* f : {&serial_file_, &display_file_, &results_file_, &vcd_file_, &samples_file_}) {
        if (*f) {
            try {
                (*f)->close();
            } catch (const OutputError& e) {
                failure = failure.empty() ? e.what() : failure;
            }
        }
    }
    if (!failure.empty()) {
        throw OutputError(failure, false);
    }
}

uint64_t Session::samples() const
{
    // Only accepted windows were added to evaluated_samples_: after windows of 100 and 120 events
    // and a rejected one of 30, it holds 220.
    return backend_->firmware().n + evaluated_samples_;
}

}  // namespace counter
