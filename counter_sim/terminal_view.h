// The simulated counter as it looks: the 2x16 display drawn at the top of a
// terminal and redrawn in place, the serial lines scrolling beneath it.
#pragma once
#include <string>

namespace counter {

class TerminalView {
public:
    explicit TerminalView(bool ansi);  // ansi: a terminal that takes cursor control
    ~TerminalView();
    void display(double t, const std::string& line1, const std::string& line2);
    void serial_line(double t, const std::string& text);

private:
    bool ansi_;
    int rows_ = 24;
};

}  // namespace counter
