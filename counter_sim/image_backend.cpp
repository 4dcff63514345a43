// The flashable image on the emulated core, on the same board.
#include <cinttypes>
#include <optional>

#include "backend.h"
#include "cortex_m7.h"

namespace counter {

namespace {

constexpr int kCaptureException = 16 + 116, kGateException = 16 + 55;

class ImageBackend : public Backend {
public:
    ImageBackend(sim::Board& board, const ImageOptions& options)
        : path_(options.path), image_(emu::ElfImage::load(options.path)), core_(board, image_)
    {
        core_.skip_idle_loops = !options.emulate_idle;
        mess_status_ = address("F2_mess_status");
        ergebnis_ = address("F2_ergebnis");
        ereignisse_ = address("reg_ereignisse");
        n_ = address("reg_n");
        // An image without the count (a test image) has no window rejected.
        const auto verworfen = image_.find("F2_verworfene_fenster");
        verworfen_ = verworfen ? verworfen->value : 0;
        // The regression's per-sample step, counted on its own where the
        // image calls it as a function (the firmware's capture handler has it
        // inlined).
        const std::optional<emu::Symbol> add = image_.find("_Z17addiere_messpunktmm");
        if (add) {
            addiere_ = core_.count_function(add->value, add->value + add->size);
        }
        // The samples as the image takes them: at the capture handler's
        // return, the sample it took (its latest tick count moved), and a mark
        // where the handler entered the evaluation.
        const std::optional<emu::Symbol> evaluate = image_.find("_Z17berechne_frequenzv");
        if (options.samples) {
            if (!evaluate) {
                throw emu::ImageError(options.path + ": --samples needs berechne_frequenz");
            }
            at_evaluate_ = evaluate->value & ~1u;
            mess_ereignisse_ = address("F2_mess_ereignisse");
            mess_zeit_ = address("F2_mess_zeit");
            end_zeit_ = address("F2_end_zeit");
        }
        core_.exception_hook = [this](int exception, bool entry) {
            if (samples_ != nullptr && exception == kCaptureException) {
                record_sample(entry);
            }
            if (exception_watcher && exception == watched_exception) {
                entry ? exception_watcher->exception_entered() : exception_watcher->exception_returned();
            }
        };
    }

    void run_until(sim::Time t) override
    {
        if (!core_.run_until(t)) {
            const emu::Fault& f = *core_.fault();
            char text[512];
            std::snprintf(text, sizeof text, "image fault: %s at PC 0x%08X, handler %s: %s", f.what.c_str(), f.pc,
                          f.handler.c_str(), f.detail.c_str());
            throw ImageFault(text);
        }
    }

    void write_samples_to(std::FILE* out) override
    {
        samples_ = out;
        core_.block_hook = [this](uint32_t address) {
            evaluated_ = evaluated_ || address == at_evaluate_;
        };
    }

    emu::CortexM7* core() override { return &core_; }

    uint8_t mess_status() const override { return core_.read_ram<uint8_t>(mess_status_); }
    uint32_t rejected_windows() const override { return verworfen_ ? core_.read_ram<uint32_t>(verworfen_) : 0; }

    FirmwareState firmware() const override
    {
        return {core_.read_ram<uint8_t>(mess_status_), core_.read_ram<double>(ergebnis_),
                core_.read_ram<uint32_t>(ereignisse_), core_.read_ram<uint32_t>(n_)};
    }

    void report(std::FILE* out) const override
    {
        std::fprintf(out, "instructions executed %" PRIu64 " (%" PRIu64 " of them in idle polling loops, counted)\n",
                     core_.instructions(), core_.skipped_instructions());
        std::fprintf(out, "exceptions taken:");
        for (int e = 1; e < sim::kExceptionCount; ++e) {
            if (core_.taken(e) != 0) {
                std::fprintf(out, " %s %" PRIu64, emu::CortexM7::exception_name(e).c_str(), core_.taken(e));
            }
        }
        std::fprintf(out, " (%" PRIu64 " of them stacked the FP frame)", core_.fp_frames());
        std::fprintf(out, "\nstack high-water mark %u bytes, lowest SP 0x%08X\n", core_.stack_high_water(),
                     core_.lowest_sp());
        // What the emulation's time goes into: each passes a hook of the instruction emulator.
        std::fprintf(out,
                     "emulated: %" PRIu64 " blocks, %" PRIu64 " stores to RAM, %" PRIu64
                     " peripheral accesses; %" PRIu64 " exceptions taken inside a block, after the access they were due at\n",
                     core_.blocks(), core_.ram_stores(), core_.bus_accesses(), core_.exceptions_at_access());
        if (core_.instructions() != 0) {
            std::fprintf(out, "interrupt share of the CPU %.1f %% (%" PRIu64 " instructions in handlers)\n",
                         100.0 * double(core_.handler_instructions()) / double(core_.instructions()),
                         core_.handler_instructions());
        }
        // Instructions from a handler's entry to its return, per entry.
        std::fprintf(out, "instructions per entry:");
        for (int e : {kCaptureException, kGateException}) {
            if (core_.taken(e) != 0) {
                std::fprintf(out, " %s %.1f", e == kCaptureException ? "TIM15_IRQHandler" : "TIM7_IRQHandler",
                             double(core_.instructions_in(e)) / double(core_.taken(e)));
            }
        }
        if (addiere_) {
            const emu::CortexM7::FunctionCount& c = core_.function_count(*addiere_);
            if (c.calls != 0) {
                std::fprintf(out, "; addiere_messpunkt %.1f per call (within TIM15_IRQHandler)",
                             double(c.instructions) / double(c.calls));
            }
        }
        std::fprintf(out, "\n");
    }

private:
    // The sample a capture handler's run took, written at its return; then
    // the mark if the window ended on it.
    void record_sample(bool entry)
    {
        const uint32_t end = core_.read_ram<uint32_t>(end_zeit_);
        if (entry) {
            end_at_entry_ = end;
            evaluated_ = false;
            return;
        }
        if (end != end_at_entry_) {
            std::fprintf(samples_, "%u %u\n", core_.read_ram<uint32_t>(mess_ereignisse_),
                         core_.read_ram<uint32_t>(mess_zeit_));
        }
        if (evaluated_) {
            std::fputs("=\n", samples_);
            evaluated_ = false;
        }
    }

    uint32_t address(const char* name) const
    {
        const auto s = image_.find(name);
        if (!s) {
            throw emu::ImageError(path_ + ": no symbol " + name + ", which the session reads");
        }
        return s->value;
    }

    std::string path_;
    emu::ElfImage image_;
    emu::CortexM7 core_;
    std::FILE* samples_ = nullptr;   // --samples
    uint32_t at_evaluate_ = 0;       // entry of the evaluation
    uint32_t mess_ereignisse_ = 0, mess_zeit_ = 0, end_zeit_ = 0;
    uint32_t end_at_entry_ = 0;      // the latest tick count when the capture handler was entered
    bool evaluated_ = false;         // the handler entered the evaluation
    std::optional<std::size_t> addiere_;
    uint32_t mess_status_ = 0, ergebnis_ = 0, ereignisse_ = 0, n_ = 0, verworfen_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_image_backend(sim::Board& board, const ImageOptions& options)
{
    return std::make_unique<ImageBackend>(board, options);
}

}  // namespace counter
