#pragma once

#include <string>

// A line typed at the terminal without echo, as each system reads one (posix_prompt.cpp,
// win32_prompt.cpp).
namespace nr::cli {

enum class PromptEnd {
    kLine,       // a line was typed, or the input ended
    kNoTerminal, // the program runs on no terminal: nobody could type
    kStopped,    // a stop signal (stop_signals.h) ended the prompt
};

struct HiddenLine {
    PromptEnd end = PromptEnd::kLine;
    std::string text; // UTF-8, as typed up to the line break (all of it when the input ended)
};

// Shows prompt on the terminal and reads one line with the echo off; the terminal's settings
// come back as they were however the prompt ends. After a stop signal a line break is written
// to standard error, so that what follows starts on a line of its own.
HiddenLine ReadHiddenLine(const std::string& prompt);

} // namespace nr::cli
