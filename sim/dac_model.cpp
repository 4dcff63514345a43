/*
 * Claims DAC1's 0x400 bytes on the bus and turns each read or write there into a BusFault with the
 * absolute address.
 */
#include "dac_model.h"

namespace sim {

Dac1Model::Dac1Model(Bus& bus, Rcc&) { bus.map(kBase, 0x400, this); }

uint32_t Dac1Model::read(uint32_t offset, unsigned, Time) { throw BusFault("DAC1 is not modelled yet", kBase + offset); }

void Dac1Model::write(uint32_t offset, uint32_t, unsigned, Time)
{
    throw BusFault("DAC1 is not modelled yet", kBase + offset);
}

}  // namespace sim
