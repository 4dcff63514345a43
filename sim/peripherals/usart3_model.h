// USART3 of the board, in its non-FIFO mode: CR1, CR2, CR3, BRR, GTPR, RTOR,
// RQR, ISR, ICR, RDR, TDR, PRESC. The bit rate is the kernel clock from the
// RCC divided by BRR (oversampling by 16). A byte written to TDR moves into the
// shift register (TXE rises again) and goes out on PB10 as a start bit, 8 data
// bits LSB first and a stop bit; TC rises when nothing follows. Received frames
// come in on PB11, injected by tests or by a byte source; a frame completed
// while RDR is still unread is lost and sets ORE. The interrupt line is high
// while any enabled interrupt condition holds.
//
// The port counts only what reaches its pins: a frame is sent to the TX record
// only while PB10 is routed to AF7, received only while PB11 is; bytes written
// with the bus clock off, or with the port or transmitter disabled, go nowhere.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "gpio.h"
#include "nvic.h"
#include "rcc.h"
#include "scheduler.h"

namespace sim {

class Usart3Model : public Device, public ClockListener {
public:
    static constexpr uint32_t kBase = 0x40004800;
    static constexpr int kIrq = 39;
    static constexpr unsigned kClockBit = 18;  // USART3EN in APB1LENR
    static constexpr int kTxPin = 10, kRxPin = 11;
    static constexpr unsigned kAlternate = 7;

    enum Offset : uint32_t {
        CR1 = 0x00, CR2 = 0x04, CR3 = 0x08, BRR = 0x0C, GTPR = 0x10, RTOR = 0x14,
        RQR = 0x18, ISR = 0x1C, ICR = 0x20, RDR = 0x24, TDR = 0x28, PRESC = 0x2C,
    };
    enum Cr1 : uint32_t {
        UE = 1u << 0, RE = 1u << 2, TE = 1u << 3, IDLEIE = 1u << 4, RXNEIE = 1u << 5,
        TCIE = 1u << 6, TXEIE = 1u << 7, PEIE = 1u << 8,
    };
    static constexpr uint32_t kCr3Eie = 1u << 0;
    enum Isr : uint32_t {
        PE = 1u << 0, FE = 1u << 1, NE = 1u << 2, ORE = 1u << 3, IDLE = 1u << 4,
        RXNE = 1u << 5, TC = 1u << 6, TXE = 1u << 7, TEACK = 1u << 21, REACK = 1u << 22,
    };
    // ICR bits clear the ISR flags in the same positions.
    static constexpr uint32_t kIcrMask = PE | FE | NE | ORE | IDLE | TC;
    static constexpr uint32_t kRqrRxfrq = 1u << 3;

    // One frame that left on PB10: start of the start bit, end of the stop bit.
    struct TxByte {
        Time start, end;
        uint8_t byte;
    };

    // A frame put on PB11 by the peer.
    struct RxFrame {
        uint8_t byte = 0;
        bool framing_error = false;  // stop bit sampled low
        bool noise = false;
        bool parity_error = false;
    };
    enum class RxFate {
        Unread,   // in RDR, not yet read
        Read,     // read from RDR
        Overrun,  // lost: it completed while RDR was still unread (ORE)
        Ignored,  // the receiver was off, unclocked or not on PB11
        Replaced, // dropped from RDR unread by RXFRQ or by disabling the port
    };
    struct RxByte {
        Time start, done;  // start bit, and the middle of the stop bit when RXNE rises
        RxFrame frame;
        RxFate fate;
    };
    // Supplies the n-th frame (n from 0) of a byte source.
    using ByteSource = std::function<RxFrame(uint64_t n)>;

    Usart3Model(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc, GpioPort& port_b);

    const char* name() const override { return "USART3"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;
    void clocks_changed(Time now) override;

    // --- transmit side, for tests ---
    const std::vector<TxByte>& tx_record() const { return tx_record_; }
    std::string tx_text() const;
    // Forgets the frames sent so far (a long run's memory stays flat).
    void clear_tx_record();
    // TDR writes that went nowhere: bus clock off, port or transmitter disabled.
    uint64_t tx_discarded() const { return tx_discarded_; }
    // Frames shifted out while PB10 was not routed to AF7.
    uint64_t tx_unrouted() const { return tx_unrouted_; }
    bool tx_idle() const { return !shifting_ && !tdr_full_; }

    // --- receive side, for tests ---
    // Queues a frame behind those already on the line; it starts at once if
    // the line is idle. bit_time 0 means the receiver's own bit time.
    void inject(const RxFrame& frame, Time bit_time = 0);
    void inject(const std::string& bytes, Time bit_time = 0);
    // Frames from `source`, back to back with `gap` of idle line between them,
    // until `count` have been sent or stop_source() is called. Injected frames
    // go first.
    void start_source(ByteSource source, Time bit_time = 0, Time gap = 0, uint64_t count = UINT64_MAX);
    void stop_source() { source_ = nullptr; }
    uint64_t source_sent() const { return source_sent_; }  // frames of the latest source
    const std::vector<RxByte>& rx_record() const { return rx_record_; }
    std::string rx_read_text() const;  // the bytes the firmware read from RDR, in order
    uint64_t rx_count(RxFate fate) const;
    // Forgets the bytes whose fate is settled (a long run's memory stays
    // flat); the one still unread in RDR is kept. rx_read_text and rx_count
    // then start from here.
    void clear_rx_record();
    bool rx_line_busy() const { return rx_busy_; }

    // --- state ---
    uint32_t cr1() const { return cr1_; }
    uint32_t isr() const { return isr_flags(); }
    uint32_t brr() const { return brr_; }
    bool line() const { return line_; }
    uint64_t writes(uint32_t offset) const { return writes_[(offset / 4) % 12]; }
    uint64_t kernel_hz() const { return hz_; }
    // One bit of the current setting, in picoseconds (0 with no clock or BRR < 16).
    Time bit_time() const;
    double bit_rate() const;  // Bd
    // Time of k bits of the current setting (exact, rounded to the picosecond).
    Time bits(uint64_t k) const;

private:
    bool clocked() const { return rcc_.enabled(RccEnable::APB1L, kClockBit); }
    bool enabled(uint32_t bits) const { return (cr1_ & (UE | bits)) == (UE | bits); }
    uint32_t isr_flags() const;
    void update_line();
    void disable(Time now);

    void try_handover(Time now);
    void on_handover(Time now) { try_handover(now); }
    void on_tx_bit(Time now);
    Time tx_edge(unsigned k) const;

    void start_next_frame(Time now);
    void on_rx_bit(Time now);
    void on_rx_done(Time now);
    void on_idle(Time now);
    Time rx_edge(unsigned k) const { return rx_start_ + rx_bit_time_ * k; }

    Scheduler& scheduler_;
    Nvic& nvic_;
    Rcc& rcc_;
    GpioPort& port_;
    uint64_t hz_ = 0;

    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, presc_ = 0;
    uint32_t flags_ = 0;  // PE, FE, NE, ORE, IDLE, RXNE (TXE and TC follow the data path)
    uint8_t rdr_ = 0;
    uint64_t writes_[12] = {};
    bool line_ = false;

    // Transmitter: TDR, and the shift register with the frame being sent.
    bool tdr_full_ = false;
    uint8_t tdr_ = 0;
    bool shifting_ = false;
    bool tc_ = true;  // nothing sent yet counts as complete
    uint8_t shift_ = 0;
    Time tx_start_ = 0;
    uint64_t tx_brr_ = 0, tx_hz_ = 0;
    unsigned tx_bit_ = 0;
    bool tx_routed_ = false;
    std::vector<TxByte> tx_record_;
    uint64_t tx_discarded_ = 0, tx_unrouted_ = 0;
    MemberEvent<Usart3Model, &Usart3Model::on_handover> handover_event_;
    MemberEvent<Usart3Model, &Usart3Model::on_tx_bit> tx_bit_event_;

    // The peer's side of PB11, and the receiver.
    struct Queued {
        RxFrame frame;
        Time bit_time;
    };
    std::deque<Queued> rx_queue_;
    ByteSource source_;
    Time source_bit_time_ = 0, source_gap_ = 0;
    uint64_t source_left_ = 0, source_sent_ = 0;
    bool rx_busy_ = false;
    RxFrame rx_frame_;
    Time rx_start_ = 0, rx_bit_time_ = 0;
    unsigned rx_bit_ = 0;
    bool rx_listening_ = false;  // the receiver was ready at the start bit
    std::vector<RxByte> rx_record_;
    std::size_t rdr_record_ = SIZE_MAX;  // record of the byte in RDR
    MemberEvent<Usart3Model, &Usart3Model::on_rx_bit> rx_bit_event_;
    MemberEvent<Usart3Model, &Usart3Model::on_rx_done> rx_done_event_;
    MemberEvent<Usart3Model, &Usart3Model::on_idle> idle_event_;
};

}  // namespace sim
