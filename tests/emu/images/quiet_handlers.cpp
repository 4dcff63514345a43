// The firmware's interrupt handlers that a test image does not use: the
// vector table names them, and the firmware's own would bring its modules in.
// Nothing enables these interrupts.
extern "C" {
void USART3_IRQHandler(void) {}
void TIM6_DAC_IRQHandler(void) {}
void TIM15_IRQHandler(void) {}
void TIM16_IRQHandler(void) {}
}
