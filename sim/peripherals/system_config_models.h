// The blocks the start-up configures besides the clock controller: the power
// controller (supply and core voltage), SYSCFG (overdrive), the flash
// interface (read latency), the debug unit's identification (silicon
// revision) and the one AXI interconnect register that early silicon needs.
#pragma once
#include <cstdint>

#include "bus.h"
#include "rcc.h"
#include "scheduler.h"

namespace sim {

// PWR: CR3 (supply configuration, written once after power-on), CSR1
// (ACTVOSRDY), D3CR (VOS and VOSRDY). A new supply or voltage setting reads
// as not ready until the regulator has settled.
class PwrModel : public Device {
public:
    static constexpr uint32_t kBase = 0x58024800;
    static constexpr uint32_t kCr3Reset = 0x00000006;  // SCUEN, LDOEN
    static constexpr Time kSupplySettle = 20 * kUs;
    static constexpr Time kVosSettle = 30 * kUs;

    PwrModel(Bus& bus, Scheduler& scheduler);

    const char* name() const override { return "PWR"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    // Settling time of a voltage change; kNever keeps VOSRDY low for good.
    void set_vos_settle(Time t) { vos_settle_ = t; }
    void set_supply_settle(Time t) { supply_settle_ = t; }
    // Called by SYSCFG: overdrive changes the core voltage too.
    void overdrive_changed(bool on, Time now);

    uint32_t cr3() const { return cr3_; }
    uint32_t d3cr() const { return d3cr_ | (vos_ready_ ? kVosRdy : 0); }
    bool vos_ready() const { return vos_ready_; }
    bool overdrive() const { return overdrive_; }
    unsigned cr3_writes() const { return cr3_writes_; }
    Time vos_ready_since() const { return vos_ready_since_; }

private:
    static constexpr uint32_t kVosRdy = 1u << 13;
    void on_supply_ready(Time now) { supply_ready_ = true; (void)now; }
    void on_vos_ready(Time now)
    {
        vos_ready_ = true;
        vos_ready_since_ = now;
    }
    void start_vos_settle(Time now);

    uint32_t cr1_ = 0x0000F000;
    uint32_t cr3_ = kCr3Reset;
    uint32_t d3cr_ = 1u << 14;  // VOS = 1: scale 3
    bool supply_ready_ = true;
    bool vos_ready_ = true;
    bool overdrive_ = false;
    Time vos_ready_since_ = 0;
    Time supply_settle_ = kSupplySettle;
    Time vos_settle_ = kVosSettle;
    unsigned cr3_writes_ = 0;
    MemberEvent<PwrModel, &PwrModel::on_supply_ready> supply_event_;
    MemberEvent<PwrModel, &PwrModel::on_vos_ready> vos_event_;
};

// SYSCFG: only PWRCR (ODEN) is modelled. Without its clock (APB4ENR SYSCFGEN)
// the block ignores writes and reads 0, as the device does.
class SyscfgModel : public Device {
public:
    static constexpr uint32_t kBase = 0x58000400;

    SyscfgModel(Bus& bus, Rcc& rcc, PwrModel& pwr);

    const char* name() const override { return "SYSCFG"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    uint32_t pwrcr() const { return pwrcr_; }
    unsigned ignored_writes() const { return ignored_writes_; }

private:
    bool clocked() const { return rcc_.enabled(RccEnable::APB4, 1); }
    Rcc& rcc_;
    PwrModel& pwr_;
    uint32_t pwrcr_ = 0;
    unsigned ignored_writes_ = 0;
};

// Flash interface: ACR with the read latency. The model remembers the
// fastest AXI clock that ran with too few wait states.
class FlashModel : public Device, public ClockListener {
public:
    static constexpr uint32_t kBase = 0x52002000;
    static constexpr uint32_t kAcrReset = 0x00000037;  // 7 wait states, WRHIGHFREQ 3

    FlashModel(Bus& bus, Rcc& rcc);

    const char* name() const override { return "FLASH"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;
    void clocks_changed(Time now) override;

    unsigned latency() const { return acr_ & 0xF; }
    // The fastest AXI clock that `latency` wait states carry at the highest
    // core voltage: 70, 140, 185, 225 and from 4 wait states 240 MHz.
    static uint64_t max_hclk(unsigned latency);
    // The fastest AXI clock seen with too few wait states, 0 if none.
    uint64_t worst_underrun_hz() const { return worst_underrun_hz_; }

private:
    void check();
    Rcc& rcc_;
    uint32_t acr_ = kAcrReset;
    uint64_t worst_underrun_hz_ = 0;
};

// DBGMCU: IDCODE with the silicon revision in bits 31:16.
class DbgmcuModel : public Device {
public:
    static constexpr uint32_t kBase = 0x5C001000;
    static constexpr uint32_t kDevId = 0x450;
    static constexpr uint16_t kRevV = 0x2003;
    static constexpr uint16_t kRevY = 0x1003;

    explicit DbgmcuModel(Bus& bus);

    const char* name() const override { return "DBGMCU"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    void set_revision(uint16_t rev) { revision_ = rev; }
    unsigned idcode_reads() const { return idcode_reads_; }

private:
    uint16_t revision_ = kRevV;
    uint32_t cr_ = 0;
    unsigned idcode_reads_ = 0;
};

// The AXI interconnect's window; the start-up writes only the read-issuing
// override of the AXI SRAM target at 0x51008108.
class AxiInterconnectModel : public Device {
public:
    static constexpr uint32_t kBase = 0x51008000;
    static constexpr uint32_t kTarg7FnMod = 0x108;

    explicit AxiInterconnectModel(Bus& bus);

    const char* name() const override { return "AXI"; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    uint32_t targ7_fn_mod() const { return targ7_fn_mod_; }
    unsigned writes() const { return writes_; }

private:
    uint32_t targ7_fn_mod_ = 0;
    unsigned writes_ = 0;
};

}  // namespace sim
