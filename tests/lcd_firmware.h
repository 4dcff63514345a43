// What the tests see of the display module: it has no header of its own (the
// measurement cycle declares what it calls), so the tests declare here the
// functions and globals they drive and inspect.
#pragma once
#include <cstdint>

extern uint32_t SystemTimerClock;

void warte_1us();
void lcd_impuls();
void lcd_nibble(int8_t c);
void lcd_out(int8_t z, int8_t mode);
void lcd_cmd(uint8_t z);
void lcd_zeichen(char z);
uint8_t lcd_lesen();
uint8_t lcd_status();
uint8_t lcd_init();
void init_zeilen_breite(uint8_t breite);
void setze_kontrast(uint8_t wert);
void lcd_init_nibble(int8_t c);
void lcd_string(const char* s);
void lcd_zeile1(const char* s);
void lcd_zeile2(const char* s);

extern uint8_t zeilen_tab[5];
extern uint8_t lcd_zeile_start[5];
extern uint8_t lcd_breite;
extern uint8_t lcd_vorhanden;
extern uint8_t lcd_antwortet;
extern uint8_t lcd_aktiv;
extern uint8_t lcd_kontrast;
