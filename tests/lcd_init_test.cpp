// Display initialisation, line geometry, contrast and the text operations.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "lcd_firmware.h"
#include "stm32h7xx_hal.h"

namespace {

using Model = sim::Hd44780Model;
using sim::kMs;
using sim::kUs;

class Lines : public ::testing::Test {
protected:
    sim::Board board;
};

TEST_F(Lines, StartCommandsFollowTheWidth)
{
    struct Case {
        uint8_t breite;
        uint8_t tab3, tab4;
        uint8_t start[4];
    } cases[] = {
        {16, 0x8F, 0xCF, {0x80, 0xC0, 0x90, 0xD0}},
        {17, 0x90, 0xD0, {0x80, 0xC0, 0x91, 0xD1}},  // odd spare column goes right
        {20, 0x93, 0xD3, {0x82, 0xC2, 0x96, 0xD6}},
        {40, 0xA7, 0xE7, {0x8C, 0xCC, 0xB4, 0xF4}},
        // Narrower than a text: start at the first column, still set-address commands.
        {15, 0x8E, 0xCE, {0x80, 0xC0, 0x8F, 0xCF}},
        {14, 0x8D, 0xCD, {0x80, 0xC0, 0x8E, 0xCE}},
        {8, 0x87, 0xC7, {0x80, 0xC0, 0x88, 0xC8}},
        {0, 0x7F, 0xBF, {0x80, 0xC0, 0x80, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << int(c.breite));
        init_zeilen_breite(c.breite);
        EXPECT_EQ(lcd_breite, c.breite);
        EXPECT_EQ(zeilen_tab[1], 0x7F);
        EXPECT_EQ(zeilen_tab[2], 0xBF);
        EXPECT_EQ(zeilen_tab[3], c.tab3);
        EXPECT_EQ(zeilen_tab[4], c.tab4);
        // Lines are numbered from 1, so entry 0 of the firmware's tables is not checked, while the
        // expected array starts at 0.
        for (int line = 1; line <= 4; ++line) {
            EXPECT_EQ(lcd_zeile_start[line], c.start[line - 1]) << "line " << line;
        }
    }
}

class Init : public ::testing::Test {
protected:
    // The firmware's waits are derived from this global, so it has to match the board's timer
    // clock before lcd_init runs.
    void SetUp() override { SystemTimerClock = 240'000'000; }
    std::vector<Model::Transfer> writes() const
    {
        // Copies whole records, so a test can still check RS, the time and the lost mark of each
        // write.
        std::vector<Model::Transfer> w;
        for (const auto& t : board.lcd.transfers()) {
            if (!t.read) w.push_back(t);
        }
        return w;
    }
    sim::Board board{sim::BoardConfig{true, true}};
    Model& lcd = board.lcd;
};

TEST_F(Init, WakesTheControllerThenSendsTheCommandsAndSetsTheContrast)
{
    const sim::Time start = board.now();
    const uint8_t result = lcd_init();
    const sim::Time end = board.now();

    // Wake-up: four single nibbles with RS low, no status read among them.
    const auto& n = lcd.nibbles();
    // Guards the indexing below, which reaches up to n[4].
    ASSERT_GE(n.size(), 5u) << "the wake-up's four nibbles and the first command's";
    const uint8_t wake[] = {3, 3, 3, 2};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(n[i].read);
        EXPECT_FALSE(n[i].rs);
        EXPECT_EQ(n[i].value, wake[i]);
        // The first nibble is timed from the call of lcd_init and needs 50 ms; each later one is
        // timed from the nibble before it and needs 10 ms.
        EXPECT_GE(n[i].when - (i == 0 ? start : n[i - 1].when), i == 0 ? 50 * kMs : 10 * kMs);
    }
    EXPECT_TRUE(n[4].read) << "the first command waits on the busy flag";

    // The first four bytes are single nibbles taken at 8 bits, with the unwired low half read as
    // ones. From the first 0x28 on, each byte is sent as two nibbles.
    const uint8_t bytes[] = {0x3F, 0x3F, 0x3F, 0x2F, 0x28, 0x28, 0x08, 0x06, 0x17, 0x01, 0x02, 0x0C, 0x01};
    const auto w = writes();
    ASSERT_EQ(w.size(), sizeof bytes);
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].value, bytes[i]) << "write " << i;
        EXPECT_FALSE(w[i].rs);
        EXPECT_FALSE(w[i].lost);
    }
    // Every command after the wake-up is preceded by a status read.
    const auto& t = lcd.transfers();
    for (std::size_t i = 1; i < t.size(); ++i) {
        // The time of the fourth nibble separates the wake-up, where the busy flag cannot be used
        // yet, from the commands that have to wait for it.
        if (!t[i].read && t[i].when > n[3].when) {
            EXPECT_TRUE(t[i - 1].read) << "transfer " << i;
        }
    }

    // Contrast: after the last command, before the 30 ms settling wait.
    const sim::Time contrast = board.dac1.last_data_write(1);
    // kNever stands for no write at all, so it is ruled out before the time is used in comparisons
    // and differences.
    ASSERT_NE(contrast, sim::kNever);
    EXPECT_GT(contrast, w.back().when);
    EXPECT_GE(end - contrast, 30 * kMs);
    EXPECT_EQ(board.dac1.cr(), DAC_CR_EN1);
    // The start value 20 is an 8-bit fraction of the 3.3 V reference, about 0.26 V.
    EXPECT_NEAR(board.dac1.voltage(1, end), 3.3 * 20 / 256, 1e-9);

    EXPECT_EQ(result, 0x00);
    EXPECT_EQ(lcd_aktiv, 1);
    EXPECT_EQ(lcd_breite, 16);
    EXPECT_EQ(lcd_zeile_start[1], 0x80);
    EXPECT_EQ(lcd_zeile_start[2], 0xC0);
    EXPECT_EQ(lcd_zeile_start[3], 0x90);
    EXPECT_EQ(lcd_zeile_start[4], 0xD0);
    EXPECT_EQ(zeilen_tab[3], 0x8F);
    EXPECT_EQ(zeilen_tab[4], 0xCF);

    // PD9..PD15 get mode 01, output. The low 18 bits belong to PD0..PD8 at two bits a pin and stay
    // all ones.
    EXPECT_EQ(GPIOD->MODER, 0x55540000u | (0xFFFFFFFFu & 0x3FFFFu)) << "PD0..PD8 keep their reset mode";
    // Value 10 for PD12..PD15 selects pull-downs on the data lines, so a status read without a
    // display gives 0 and not a busy flag.
    EXPECT_EQ(GPIOD->PUPDR, 0xAA000000u);

    EXPECT_FALSE(lcd.eight_bit());
    EXPECT_TRUE(lcd.two_lines());
    EXPECT_FALSE(lcd.large_font());
    EXPECT_TRUE(lcd.display_on());
    EXPECT_FALSE(lcd.cursor_on());
    EXPECT_FALSE(lcd.blink_on());
    EXPECT_TRUE(lcd.increment());
    EXPECT_FALSE(lcd.shift_on_write());
    EXPECT_EQ(lcd.address_counter(), 0);
    EXPECT_EQ(lcd.line(0), std::string(16, ' '));
    EXPECT_TRUE(lcd.violations().empty());
}

TEST_F(Init, SecondContrastCallOnlyWritesTheDataRegister)
{
    setze_kontrast(20);
    EXPECT_TRUE(board.rcc.enabled(sim::RccEnable::APB1L, 29));
    DAC1->CR = DAC_CR_EN1 | (1u << 16);  // a marker that a second set-up would overwrite
    setze_kontrast(128);
    // Gives the converter time to move the value from the data register into its output register,
    // which is what the next checks read.
    board.run_for(kUs);
    EXPECT_EQ(board.dac1.cr(), DAC_CR_EN1 | (1u << 16));
    // The 8-bit value fills the top of the 12-bit output: 128 * 16 = 2048 of 4096, half of 3.3 V.
    EXPECT_EQ(DAC1->DOR1, 128u << 4);
    EXPECT_NEAR(board.dac1.voltage(1, board.now()), 1.65, 1e-9);
}

class Text : public Init {
protected:
    void SetUp() override
    {
        // Has to come before lcd_init, which relies on the timer clock set there. Clearing the
        // records afterwards leaves each test with its own traffic alone.
        Init::SetUp();
        lcd_init();
        lcd.clear_records();
    }
};

TEST_F(Text, LineOneIsItsAddressCommandAndSixteenCharactersEachAfterAStatusRead)
{
    lcd_zeile1(" Frequenz in Hz ");
    const auto w = writes();
    ASSERT_EQ(w.size(), 17u);
    EXPECT_FALSE(w[0].rs);
    EXPECT_EQ(w[0].value, 0x80);
    const std::string text = " Frequenz in Hz ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_TRUE(w[i + 1].rs);
        EXPECT_EQ(w[i + 1].value, static_cast<uint8_t>(text[i]));
    }
    const auto& t = lcd.transfers();
    ASSERT_FALSE(t.empty());
    // Covers the first entry, which the loop skips because it looks back by one.
    ASSERT_TRUE(t[0].read);
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (!t[i].read) {
            EXPECT_TRUE(t[i - 1].read) << "transfer " << i;
        }
    }
    EXPECT_EQ(lcd.line(0), text);
}

TEST_F(Text, EmptyLineTwoSendsOnlyItsAddressCommand)
{
    lcd_zeile2("");
    const auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].value, 0xC0);
    EXPECT_EQ(lcd.address_counter(), 0x40);
}

TEST_F(Text, AllCodesButNulGoOutUnchanged)
{
    // The literal is split because the hex escape would otherwise swallow the a as another digit.
    // The NUL inside ends the text, so b is never sent.
    const char text[] = "\x01\x7F\x80\xA5\xFF" "a\0b";
    lcd_string(text);
    const uint8_t expected[] = {0x01, 0x7F, 0x80, 0xA5, 0xFF, 'a'};
    const auto w = writes();
    ASSERT_EQ(w.size(), sizeof expected);
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].value, expected[i]);
        // Code 0x01 ends up in DDRAM like any other, so it went out as data and did not act as the
        // clear command. The cells count from 0 because lcd_init ends with a clear.
        EXPECT_EQ(lcd.ddram(static_cast<uint8_t>(i)), expected[i]);
    }
}

TEST_F(Text, WideDisplayCentresTheTextAndNarrowOneShowsItsStart)
{
    struct Case {
        uint8_t breite;
        std::string line1, line2;
    } cases[] = {
        {20, "   Frequenz in Hz   ", "    kein Signal     "},
        {17, " Frequenz in Hz  ", "  kein Signal    "},
        {8, " Frequen", "  kein S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.breite));
        // Removes the previous width's text, which began at another column and would otherwise
        // show beside the new one.
        lcd_cmd(0x01);
        init_zeilen_breite(c.breite);
        // The firmware's width sets where a text starts, the model's how many columns are
        // rendered. Both have to agree: at 20, two columns of margin plus the text's own blank
        // give three leading spaces.
        lcd.set_columns(c.breite);
        lcd_zeile1(" Frequenz in Hz ");
        lcd_zeile2("  kein Signal   ");
        EXPECT_EQ(lcd.line(0), c.line1);
        EXPECT_EQ(lcd.line(1), c.line2);
    }
    EXPECT_TRUE(lcd.violations().empty());
}

TEST_F(Init, SwitchedOffDisplaySendsNoTextButIsStillInitialised)
{
    // Set before lcd_init, which is why this test builds on Init and not on Text, where the
    // display is already initialised.
    lcd_vorhanden = 0;
    lcd_init();
    // Four wake-up nibbles and nine commands.
    EXPECT_EQ(writes().size(), 13u) << "wake-up and commands in full";
    EXPECT_EQ(lcd_aktiv, 1);
    // Nibbles also include status reads, so an unchanged count shows that the text calls do not
    // touch the bus at all, not even to ask for the busy flag.
    const std::size_t nibbles = lcd.nibbles().size();
    lcd_zeile1(" Frequenz in Hz ");
    lcd_zeile2("  kein Signal   ");
    lcd_string("abc");
    EXPECT_EQ(lcd.nibbles().size(), nibbles);
    EXPECT_EQ(lcd.line(0), std::string(16, ' '));
}

}  // namespace
