// Buffered serial port on USART3: 115200 Bd, 8 data bits, no parity, 1 stop
// bit, TX on PB10, RX on PB11. Callers queue bytes into a 256-byte transmit
// ring that the USART3 interrupt drains one byte per transmit-empty event; the
// same interrupt stores received bytes in a second ring. The port sets itself
// up when the first byte is written.
#include "stm32h7xx_hal.h"

// Each ring has one producer and one consumer, and each index is an aligned
// word written by one side only (clr_outbuf3/clr_inbuf3 aside, which run
// during the set-up): plain volatile loads and stores, no lock, no masking.
// The buffers are volatile too, so that the compiler keeps a byte's store
// ahead of the index store that publishes it.
static volatile uint8_t usart3_tx_puffer[256];
static volatile uint32_t usart3_tx_schreib_zeiger;  // slot the next queued byte goes into
static volatile uint32_t usart3_tx_lese_zeiger;     // slot of the next byte to send
static volatile uint8_t usart3_rx_puffer[256];
static volatile uint32_t usart3_rx_schreib_zeiger;  // slot the next received byte goes into
static volatile uint32_t usart3_rx_lese_zeiger;     // set by clr_inbuf3 only: no reader
static uint8_t ser_status;                          // 1 once init_usart3 has run

void set_baudrate3(int baud)
{
    // The kernel clock is the APB1 clock, SystemCoreClock / 4 in this clock tree.
    USART3->BRR = (SystemCoreClock >> 2) / static_cast<uint32_t>(baud);
}

void clr_outbuf3()
{
    USART3->CR1 &= ~static_cast<uint32_t>(USART_CR1_TXEIE);
    __ISB();  // no transmit interrupt may slip in while the indices are reset
    usart3_tx_lese_zeiger = 0;
    usart3_tx_schreib_zeiger = 0;
}

void clr_inbuf3()
{
    USART3->CR1 &= ~static_cast<uint32_t>(USART_CR1_RXNEIE);
    __ISB();
    usart3_rx_lese_zeiger = 0;
    usart3_rx_schreib_zeiger = 0;
    USART3->CR1 |= USART_CR1_RXNEIE;
}

void init_usart3()
{
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN;
    RCC->APB1LENR |= RCC_APB1LENR_USART3EN;
    __ISB();

    // PB10 and PB11 to alternate-function mode; AF7 is USART3 on both. The AF
    // fields are 0 after reset, so ORing is enough.
    GPIOB->MODER = (GPIOB->MODER & ~static_cast<uint32_t>(0xF00000)) | 0xA00000U;
    GPIOB->AFR[1] |= 0x7700UL;

    set_baudrate3(115200);

    __NVIC_SetPriority(USART3_IRQn, 10);
    __NVIC_EnableIRQ(USART3_IRQn);

    clr_inbuf3();
    clr_outbuf3();

    // UE, RE, TE and RXNEIE; 8N1, oversampling by 16, no FIFO, TXEIE off.
    USART3->CR1 |= 0x2DUL;

    ser_status = 1;
}

void write_outbuf3(char c)
{
    if (ser_status == 0) {
        init_usart3();
    }

    // Full while the next write slot is the read slot; the handler frees one
    // slot per transmit-empty event. Only RAM is polled, so the wait idles.
    uint32_t schreib;
    uint32_t next;
    for (;;) {
        schreib = usart3_tx_schreib_zeiger;
        next = (schreib + 1) & 0xFF;
        if (next != usart3_tx_lese_zeiger) {
            break;
        }
        __NOP();
    }

    // Byte, then index, then TXEIE: the handler sees the byte only once its
    // index is published, and TXEIE is turned on only after that.
    usart3_tx_puffer[schreib] = static_cast<uint8_t>(c);
    usart3_tx_schreib_zeiger = next;
    USART3->CR1 |= USART_CR1_TXEIE;
}

// The C library has a putchar of its own, int putchar(int), and its header
// may also define putchar as a function-like macro. On the target int32_t is
// long, so a global putchar(int32_t) would merely overload the library's and a
// call with a char argument would go there; on the host the two have the same
// signature and different linkage. This module's putchar therefore lives in a
// namespace of its own, is always called qualified, and its name is written
// in parentheses so that no macro of that name can replace it.
namespace usart3 {

int32_t (putchar)(int32_t x)
{
    if ((x & 0xFF) == 0x0A) {
        write_outbuf3(static_cast<char>(0x0D));
    }
    write_outbuf3(static_cast<char>(x & 0xFF));
    return x;
}

}  // namespace usart3

// Reads the text only; const so that fixed texts can be passed as they are.
void sende_string(const char* s)
{
    while (*s != '\0') {
        write_outbuf3(*s);
        ++s;
    }
    (usart3::putchar)('\n');
}

extern "C" void USART3_IRQHandler(void)
{
    // One read of the status; every test below works on this snapshot.
    const uint32_t isr = USART3->ISR;

    // On TXE, not on TXEIE: an entry for a received byte also sends the next
    // queued byte when the data register happens to be empty.
    if ((isr & USART_ISR_TXE) != 0) {
        const uint32_t lese = usart3_tx_lese_zeiger;
        if (lese != usart3_tx_schreib_zeiger) {
            USART3->TDR = usart3_tx_puffer[lese];
            usart3_tx_lese_zeiger = (lese + 1) & 0xFF;
        } else {
            USART3->CR1 &= ~static_cast<uint32_t>(USART_CR1_TXEIE);
            __ISB();
        }
    }

    if ((isr & USART_ISR_RXNE) != 0) {
        const uint8_t byte = static_cast<uint8_t>(USART3->RDR);  // clears RXNE
        USART3->ICR = USART_ICR_ORECF;
        const uint32_t schreib = usart3_rx_schreib_zeiger;
        const uint32_t next = (schreib + 1) & 0xFF;
        if (next != usart3_rx_lese_zeiger) {
            usart3_rx_puffer[schreib] = byte;
            usart3_rx_schreib_zeiger = next;
        }  // else full: the byte is dropped
    }

    if ((isr & USART_ISR_ORE) != 0) {
        USART3->ICR = USART_ICR_ORECF;
    }
}
