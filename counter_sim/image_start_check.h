// What an image needs before its first instruction, checked before any
// output file exists: a refused start leaves nothing behind.
#pragma once
#include <string>

#include "backend.h"

namespace counter {

// Throws ImageFault for the reset's own fault (a reset vector outside the
// flash; `now` is the board's time) and emu::ImageError for an initial stack pointer that is not in
// RAM (its first push would fault). Does nothing for the host build.
void check_image_start(Backend& backend, sim::Time now, const std::string& path);

}  // namespace counter
