// The host build's firmware, natively on the simulated core.
#include "backend.h"
#include "firmware_entry.h"

extern volatile uint8_t F2_mess_status;
extern double F2_ergebnis;
extern volatile uint32_t reg_ereignisse;
extern uint32_t reg_n;
extern volatile uint32_t F2_verworfene_fenster;

namespace counter {

namespace {

class HostBackend : public Backend {
public:
    explicit HostBackend(sim::Board& board) : board_(board) { board_.start(firmware_entry); }
    void run_until(sim::Time t) override
    {
        // The session's watcher, set before its first run, is the core's
        // own: no call in between at every interrupt.
        if (!listening_ && exception_watcher) {
            listening_ = true;
            board_.cpu.watch_exception(watched_exception, exception_watcher);
        }
        board_.run_until(t);
    }
    FirmwareState firmware() const override { return {F2_mess_status, F2_ergebnis, reg_ereignisse, reg_n}; }
    uint8_t mess_status() const override { return F2_mess_status; }
    uint32_t rejected_windows() const override { return F2_verworfene_fenster; }
    const volatile uint8_t* mess_status_variable() const override { return &F2_mess_status; }
    const volatile uint32_t* rejected_windows_variable() const override { return &F2_verworfene_fenster; }

private:
    sim::Board& board_;
    bool listening_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_host_backend(sim::Board& board) { return std::make_unique<HostBackend>(board); }

}  // namespace counter
