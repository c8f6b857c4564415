#pragma once

#include <cstddef>
#include <cstdio>

// The console that a text report writes to, as each system tells it (posix_screen.cpp,
// win32_screen.cpp).
namespace nr::cli {

// Where a text report goes: a terminal of this many columns, on which the status line is redrawn
// in place, or anything else, which gets plain lines.
struct TextScreen {
    bool redraw = false;
    std::size_t columns = 80;
};
// The screen of out: redrawn when it is a terminal that can (POSIX: TERM names one that is not
// "dumb"; Windows: a console that takes escape sequences); as wide as the terminal says, else as
// COLUMNS says, else 80 columns.
TextScreen ScreenOf(std::FILE* out);

// Makes the console show the command's UTF-8 text, Japanese included, and take the escape
// sequences of the status line. Call once, at the start, before anything is written.
void SetUpConsole();

} // namespace nr::cli
