// What the simulation can represent, checked once the whole command line is
// read: ranges of the numbers, options that need others, repeated options.
#pragma once
#include <set>
#include <string>

#include "options.h"

namespace counter {

// Virtual time the board models represent: the input's edges are looked for
// up to this horizon, and every time option ends before it.
double max_virtual_seconds();

// A value or a limit in a message: "%.6g" where that says it exactly, else
// with the digits that tell it from its neighbours (1.000001e+09, not 1e+09).
std::string number_text(double value);

// "" when the options can be run, else the one-line reason. Merges
// overlapping and touching gaps into one.
std::string check_options(Options& options);

// True when `option` takes one value and was already given (`seen` keeps
// the options met so far).
bool given_twice(const std::string& option, std::set<std::string>& seen);

}  // namespace counter
