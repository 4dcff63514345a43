// Character display: an HD44780-compatible controller on a 4-bit bus on port D
// (PD9 RS, PD10 R/W, PD11 E, PD12..PD15 D4..D7) with busy-flag reads, its
// contrast voltage from DAC1 channel 1, and the two text lines. Every bus time
// comes from TIM13, so it holds at any core clock; all times are minima, and an
// interrupt only lengthens them.
#include "stm32h7xx_hal.h"

extern uint32_t SystemTimerClock;

// ------------------------------------------------------------------ bus layer

// The longest instruction (clear, return home) runs 1.52 ms at the nominal
// 270 kHz oscillator and about 2.2 ms at the slowest one (190 kHz). A status
// read takes at least 7 us, so 720 reads wait at least 5 ms before a byte is
// written regardless: a controller whose busy flag never clears costs one
// such wait, and is then taken for absent (lcd_antwortet).
static const uint16_t lcd_max_abfragen = 720;

// One store to BSRR: the pin's set bit, or its reset bit 16 places higher.
// (The measurement module carries its own copy; each stays file-local.)
static void set_pin(GPIO_TypeDef* GPIOx, uint8_t number, char set)
{
    if (set != 0) {
        GPIOx->BSRR = 1UL << number;
    } else {
        GPIOx->BSRR = 0x10000UL << number;
    }
}

void warte_1us()
{
    static uint32_t init = 0;
    if (init == 0) {
        init = 1;
        RCC->APB1LENR |= RCC_APB1LENR_TIM13EN;
        static_cast<void>(static_cast<uint32_t>(RCC->APB1LENR));  // the clock is on before TIM13 is written
        TIM13->CR1 |= TIM_CR1_CEN;
    }
    const uint32_t ticks = SystemTimerClock / 1000000UL;
    // A flag left over from the free run's last wrap must not end this wait,
    // and the clear must not take back the wrap that does: the counter is
    // put a whole wrap away (0) before the flag is cleared, and preset only
    // after. The flag is then next set 65536 ticks after the first store or
    // `ticks` after the last, so an interrupt between any two of the stores
    // only lengthens the wait by its own time (the old order, preset then
    // clear, lost the wrap of an interrupt longer than `ticks` in between,
    // and the wait ran a whole wrap: 2 ms at the 32 MHz fallback clock).
    // The flag is cleared by a store of 0 in its place and 1 elsewhere (the
    // flags are rc_w0), without reading SR first: three stores, no load.
    TIM13->CNT = 0U;
    TIM13->SR = 0xFFFEUL;
    TIM13->CNT = 0U - ticks;
    while ((TIM13->SR & TIM_SR_UIF) == 0) {
    }
}

void lcd_impuls()
{
    warte_1us();
    set_pin(GPIOD, 11, 1);
    warte_1us();
    set_pin(GPIOD, 11, 0);
    warte_1us();
}

void lcd_nibble(int8_t c)
{
    const uint32_t n = (static_cast<uint32_t>(static_cast<uint8_t>(c)) & 0xF0UL) << 8;
    // Set wins over reset: the first store already puts the whole nibble on
    // D4..D7, with no intermediate state.
    GPIOD->BSRR = 0xF0000000UL + n;
    GPIOD->BSRR = n;
    lcd_impuls();
}

uint8_t lcd_lesen()
{
    GPIOD->MODER &= 0x00FFFFFFUL;  // D4..D7 inputs; their pull-downs stay on
    set_pin(GPIOD, 10, 1);
    warte_1us();
    set_pin(GPIOD, 11, 1);
    warte_1us();
    const uint32_t hoch = GPIOD->IDR;
    set_pin(GPIOD, 11, 0);
    warte_1us();
    set_pin(GPIOD, 11, 1);
    warte_1us();
    const uint32_t tief = GPIOD->IDR;
    set_pin(GPIOD, 11, 0);
    // E and R/W are low again before the port drives the data lines.
    set_pin(GPIOD, 10, 0);
    warte_1us();
    GPIOD->MODER |= 0x55000000UL;
    warte_1us();
    return static_cast<uint8_t>(((hoch >> 8) & 0xF0UL) | ((tief >> 12) & 0x0FUL));
}

uint8_t lcd_status()
{
    set_pin(GPIOD, 9, 0);
    warte_1us();
    return lcd_lesen();
}

// 0 once a busy wait has run out: a controller that stays busy that long does
// not answer, and every later write returns at once, so that the main loop,
// and the serial output behind it, never waits for it again. The heading's
// write (line 1, at every restart of the measurement) gives it another chance.
uint8_t lcd_antwortet = 1;

void lcd_out(int8_t z, int8_t mode)
{
    if (lcd_antwortet == 0) {
        return;
    }
    for (uint16_t abfragen = 0; (lcd_status() & 0x80) != 0;) {
        if (++abfragen == lcd_max_abfragen) {
            lcd_antwortet = 0;  // this byte still goes out, as to an idle controller
            break;
        }
    }
    set_pin(GPIOD, 9, mode != 0 ? 1 : 0);
    lcd_nibble(z);
    lcd_nibble(static_cast<int8_t>(static_cast<uint8_t>(z) << 4));
}

void lcd_cmd(uint8_t z) { lcd_out(static_cast<int8_t>(z), 0); }

void lcd_zeichen(char z) { lcd_out(static_cast<int8_t>(z), 1); }

// ------------------------------------------------------ initialisation, lines

// Per line 1..4: the set-address command of the line's first position, minus one.
uint8_t zeilen_tab[5] = {0x00, 0x7F, 0xBF, 0x7F, 0xBF};
// Per line 1..4: the command with which a text on that line begins.
uint8_t lcd_zeile_start[5] = {0, 0, 0, 0, 0};
uint8_t lcd_breite = 0;
uint8_t lcd_vorhanden = 1;  // 0: the text operations send nothing
uint8_t lcd_aktiv = 0;
uint8_t lcd_kontrast = 20;  // DAC code, about 7.8 % of the reference

void init_zeilen_breite(uint8_t breite)
{
    // A 16-character text is centred on a wider line. On a narrower one it
    // starts at the first column: a smaller offset would turn the start
    // commands into something other than set-address commands.
    int versatz = (static_cast<int>(breite) - 16) / 2 + 1;
    if (versatz < 1) {
        versatz = 1;
    }
    lcd_breite = breite;
    zeilen_tab[3] = static_cast<uint8_t>(breite + 0x7F);
    zeilen_tab[4] = static_cast<uint8_t>(breite - 0x41);
    for (int i = 0; i < 5; ++i) {
        lcd_zeile_start[i] = static_cast<uint8_t>(zeilen_tab[i] + versatz);
    }
}

void setze_kontrast(uint8_t wert)
{
    static uint8_t init = 0;
    if (init == 0) {
        init = 1;
        RCC->APB1LENR |= RCC_APB1LENR_DAC12EN;
        static_cast<void>(static_cast<uint32_t>(RCC->APB1LENR));  // the clock is on before DAC1 is written
        DAC1->CR = DAC_CR_EN1;  // channel 1 on, no trigger: data reaches the pin at once
    }
    DAC1->DHR8R1 = wert;
}

void lcd_init_nibble(int8_t c)
{
    lcd_nibble(c);
    for (int i = 0; i < 10000; ++i) {
        warte_1us();
    }
}

void lcd_string(const char* s)
{
    if (lcd_vorhanden == 0) {
        return;
    }
    while (*s != '\0') {
        lcd_zeichen(*s);
        ++s;
    }
}

void lcd_zeile1(const char* s)
{
    if (lcd_vorhanden == 0) {
        return;
    }
    lcd_antwortet = 1;
    lcd_cmd(lcd_zeile_start[1]);
    lcd_string(s);
}

void lcd_zeile2(const char* s)
{
    if (lcd_vorhanden == 0) {
        return;
    }
    lcd_cmd(lcd_zeile_start[2]);
    lcd_string(s);
}

uint8_t lcd_init()
{
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIODEN;
    static_cast<void>(static_cast<uint32_t>(RCC->AHB4ENR));  // the clock is on before port D is written
    GPIOD->MODER = (GPIOD->MODER & 0x0003FFFFUL) | 0x55540000UL;  // PD9..PD15 outputs
    GPIOD->PUPDR |= 0xAA000000UL;                                 // pull-downs on D4..D7
    init_zeilen_breite(16);

    for (int i = 0; i < 50000; ++i) {  // power-up
        warte_1us();
    }
    // Wake-up by instruction: three 8-bit function sets, then the switch to
    // 4 bits; the busy flag cannot be read yet.
    lcd_init_nibble(0x30);
    lcd_init_nibble(0x30);
    lcd_init_nibble(0x30);
    lcd_init_nibble(0x20);

    lcd_cmd(0x28);  // 4 bits, 2 lines, 5x8 dots
    lcd_cmd(0x28);
    lcd_cmd(0x08);  // display off
    lcd_cmd(0x06);  // address increments, no display shift
    lcd_cmd(0x17);  // cursor one place right (undone by the clear)
    lcd_cmd(0x01);  // clear
    lcd_cmd(0x02);  // return home
    lcd_cmd(0x0C);  // display on, no cursor, no blink
    lcd_cmd(0x01);  // clear

    setze_kontrast(lcd_kontrast);
    for (int i = 0; i < 30000; ++i) {  // settling
        warte_1us();
    }
    lcd_aktiv = 1;
    return lcd_status();
}
