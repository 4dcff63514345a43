/*
 * Maps the register block of USART3 on the bus and answers each read or write there with a
 * BusFault.
 */
#include "usart3_model.h"

namespace sim {

Usart3Model::Usart3Model(Bus& bus, Scheduler&, Nvic&, Rcc&, GpioPort&) { bus.map(kBase, 0x400, this); }

uint32_t Usart3Model::read(uint32_t offset, unsigned, Time)
{
    throw BusFault("USART3 is not modelled yet", kBase + offset);
}

void Usart3Model::write(uint32_t offset, uint32_t, unsigned, Time)
{
    throw BusFault("USART3 is not modelled yet", kBase + offset);
}

}  // namespace sim
