/*
 * Prints display states and serial lines to standard output. With cursor control a scroll region
 * keeps the top rows for the display box, redrawn in place; without it each display state is one
 * more line of text. The destructor gives the whole screen back to scrolling.
 */
#include "terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace counter {

namespace {
// The controller's character codes above 0x7F are not ASCII: show them as '?'.
std::string printable(const std::string& s)
{
    std::string out = s;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            c = '?';
        }
    }
    return out;
}
constexpr int kHeader = 5;  // rows taken by the display
}  // namespace

TerminalView::TerminalView(bool ansi) : ansi_(ansi)
{
    if (!ansi_) {
        return;
    }
    winsize ws{};
    // A terminal that is too small, or whose size is unknown, keeps the default of 24 rows.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > kHeader + 2) {
        rows_ = ws.ws_row;
    }
    // Clear, then let only the rows below the display scroll.
    std::printf("\x1b[2J\x1b[%d;%dr\x1b[%d;1H", kHeader + 1, rows_, kHeader + 1);
    std::fflush(stdout);
}

TerminalView::~TerminalView()
{
    if (ansi_) {
        std::printf("\x1b[r\x1b[%d;1H\n", rows_);
        std::fflush(stdout);
    }
}

void TerminalView::display(double t, const std::string& line1, const std::string& line2)
{
    const std::string a = printable(line1), b = printable(line2);
    if (!ansi_) {
        std::printf("%12.6f display |%s|%s|\n", t, a.c_str(), b.c_str());
        std::fflush(stdout);
        return;
    }
    // ESC 7 and ESC 8 save and restore the cursor, so serial text goes on where it stood. The
    // literal is split because "\x1b7" would read the 7 as a hex digit.
    std::printf("\x1b" "7\x1b[1;1H"
                "  +----------------+\x1b[K\n"
                "  |%-16s|\x1b[K\n"
                "  |%-16s|   %.3f s\x1b[K\n"
                "  +----------------+\x1b[K\n"
                "\x1b[K\x1b" "8",
                a.c_str(), b.c_str(), t);
    std::fflush(stdout);
}

void TerminalView::serial_line(double t, const std::string& text)
{
    std::printf("%12.6f serial %s\n", t, printable(text).c_str());
    std::fflush(stdout);
}

}  // namespace counter
