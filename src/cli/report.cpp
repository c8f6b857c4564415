/*
 * Turns the events of one device's update into output, as JSON lines for a program or as sentences
 * and a redrawn status line for a person. Tell unpacks an event and calls the matching Report
 * method; JsonReport packs the values into an event again and writes it, while TextReport words
 * them. JsonReport gathers the versions on the way, so the calls that bring them must come before
 * Finished. The free functions between the two classes build lines, escape text and measure it in
 * terminal columns, which differ from bytes once the text is translated.
 */
#include "cli/report.h"

#include "base/overloaded.h"
#include "base/utf8.h"
#include "cli/exit_status.h"
#include "cli/language.h"
#include "cli/program_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nr::cli {

void Tell(Report& report, const update::DeviceEvent& event) {
    namespace e = update::event;
    // There is no catch-all handler: an event type added to the variant does not compile until it
    // is handled here.
    std::visit(
        base::Overloaded{
            [&](const e::Opened& opened) { report.Opened(opened.path); },
            [&](const e::Speed& speed) { report.Speed(speed.baud); },
            [&](const e::Version& version) { report.Version(version.device, version.image); },
            [&](const e::Loader&) { report.Loader(); },
            [&](const e::Progress& progress) { report.Progress(progress.progress); },
            [&](const e::Programming& programming) { report.Programming(programming.seconds); },
            [&](const e::Programmed& programmed) { report.Programmed(programmed.version); },
            [&](const e::Skipped& skipped) { report.Skipped(skipped.version); },
            [&](const e::Verified& verified) {
                report.Verified(verified.version, verified.matches);
            },
            [&](const e::Error& error) { report.Error(error.status, error.message); },
            [&](const e::Finished& finished) { report.Finished(finished.status); },
        },
        event);
}

// Flushed after each event, so that a program reading through a pipe sees it at once and not when
// a buffer fills.
void JsonReport::Write(const update::DeviceEvent& event) const {
    const std::string text = update::EventLine(event, port_, std::chrono::system_clock::now());
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void JsonReport::Opened(const std::string& path) {
    Write(update::event::Opened{path});
}

void JsonReport::Speed(int baud) {
    Write(update::event::Speed{baud});
}

void JsonReport::Version(const std::string& device, const std::string& image) {
    // Kept for the closing event, which reports the version before and after.
    before_ = device;
    Write(update::event::Version{device, image});
}

void JsonReport::Loader() {
    Write(update::event::Loader{});
}

void JsonReport::Progress(const UploadProgress& progress) {
    // exchange stores the new percentage and returns the old one, so one expression both tests and
    // updates. Calls with 41, 41 and 42 write two events.
    if (progress.Percent() == std::exchange(percentShown_, progress.Percent())) {
        return;
    }
    Write(update::event::Progress{progress});
}

void JsonReport::Programming(int seconds) {
    // Only the first call writes an event; the flag drops the later ones, whatever their seconds.
    if (!std::exchange(programmingShown_, true)) {
        Write(update::event::Programming{seconds});
    }
}

void JsonReport::Programmed(const std::string& version) {
    after_ = version;
    Write(update::event::Programmed{version});
}

void JsonReport::Skipped(const std::string& deviceVersion) {
    // The version the device ends with, as the side-by-side parent takes it from this event.
    after_ = deviceVersion;
    Write(update::event::Skipped{deviceVersion});
}

// The version read back replaces the one from Programmed even when it does not match, as it is
// what the device reported. readBack_ lets a later Error keep it.
void JsonReport::Verified(const std::string& deviceVersion, bool matches) {
    after_ = deviceVersion;
    readBack_ = true;
    Write(update::event::Verified{deviceVersion, matches});
}

// A failed verification has two forms. When Verified came first, with a version that did not
// match, after_ holds what the device reported and stays; otherwise it is cleared.
void JsonReport::Error(int status, const std::string& message) {
    // The programmed version was not read back: what the device runs is not known, as its
    // record says.
    if (status == status::kVerifyFailed && !readBack_) {
        after_.clear();
    }
    Write(update::event::Error{status, std::string(status::OutcomeCode(status)), message});
}

void JsonReport::Finished(int status) {
    // The steady clock measures the duration, so setting the system's time during an update does
    // not distort it; the time stamp in Write comes from the system clock.
    Write(FinalEvent(
        status, before_, after_,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count()));
}

// For an ending that is already complete: it is written as it stands, without this report's own
// versions or duration.
void JsonReport::Finished(const update::event::Finished& ending) {
    Write(ending);
}

// The outcome is derived from the status here, so that the two cannot disagree in a closing event.
update::event::Finished FinalEvent(int status, std::string before, std::string after,
                                   double seconds) {
    return {.status = status,
            .outcome = std::string(status::OutcomeCode(status)),
            .before = std::move(before),
            .after = std::move(after),
            .seconds = seconds};
}

namespace {

// "[####......] 40%": the bar, width characters between its brackets, and the percentage.
std::string Bar(int percent, int width) {
    // The division rounds down: 47% of 20 characters fills 9 and leaves 11 dots, and the bar is
    // full only at 100%. The percentage must lie between 0 and 100, or one of the two lengths
    // would be negative.
    const int filled = percent * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
           std::to_string(percent) + "%";
}

std::string TimeLeft(double seconds) {
    // Rounded before it is split, so that 59.6 seconds show as 1:00 and not 0:60. There is no hour
    // field: 3700 seconds show as 61:40.
    const long long whole = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return Tr("cli", "%1 left").Arg(text);
}

// The fields joined by two spaces, the empty ones left out.
std::string Joined(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!field.empty()) {
            line += (line.empty() ? "" : "  ") + field;
        }
    }
    return line;
}

} // namespace

// Builds the line from ready-made fields, trying the forms from the fullest to the barest. The
// order of the list is the order of preference, and the time left is the last field to go.
std::string StatusLine(const UploadProgress& progress, std::size_t width) {
    const std::string percent = std::to_string(progress.Percent()) + "%";
    const std::string wideBar = Bar(progress.Percent(), 20);
    const std::string narrowBar = Bar(progress.Percent(), 10);
    const std::string lines = Tr("cli", "%1/%2 lines").Arg(progress.lines).Arg(progress.lineCount);
    const std::string bytes =
        Tr("cli", "%1/%2 bytes").Arg(progress.bytesSent).Arg(progress.totalBytes);
    const std::string rate = Tr("cli", "%1 B/s").Arg(std::llround(progress.bytesPerSecond));
    const std::string left = TimeLeft(progress.SecondsLeft());
    // The fullest form that fits.
    const std::vector<std::vector<std::string>> forms = {
        {wideBar, lines, bytes, rate, left},
        {wideBar, bytes, rate, left},
        {wideBar, rate, left},
        {wideBar, left},
        {narrowBar, left},
        {percent, left},
    };
    for (const std::vector<std::string>& form : forms) {
        // Compared in columns and not bytes: a translated field may hold characters of several
        // bytes that take two columns.
        if (std::string line = Joined(form); Columns(line) <= width) {
            return line;
        }
    }
    // Not even the percentage with the time left fits. What remains is cut to the width, and a
    // width of 0 gives an empty line.
    return FirstColumns(percent, width);
}

std::string ProgrammingLine(int seconds) {
    return Tr("cli", "sent; device programming, %1 s").Arg(seconds);
}

namespace {

std::string Escaped(const char* form, unsigned value) {
    // The longest form, a backslash, "u" and four digits, takes six characters and the terminating
    // null.
    char text[8];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

} // namespace

// Makes control characters visible instead of letting the terminal obey them: the escape character
// comes out as the four characters \x1b, and a line break as \x0a, so the result stays on one
// line. Other valid characters pass unchanged, except the backslash.
std::string ForTerminal(std::string_view text) {
    std::string shown;
    while (!text.empty()) {
        const base::Utf8Sequence sequence = base::DecodeUtf8(text);
        const char32_t code = sequence.code;
        // A length of 0 marks a byte that begins no valid sequence. It is shown by its value, and
        // decoding resumes at the next byte.
        if (sequence.length == 0) {
            shown += Escaped("\\x%02x", static_cast<unsigned char>(text.front()));
        } else if (code < 0x20 || code == 0x7F) {
            shown += Escaped("\\x%02x", code);
        } else if (code >= 0x80 && code < 0xA0) {
            // The control characters from 0x80 to 0x9F: some terminals take U+009B as the start of
            // an escape sequence.
            shown += Escaped("\\u%04x", code);
        } else if (code == '\\') {
            // Doubled, so that a backslash in the text cannot be mistaken for an escape made here.
            shown += "\\\\";
        } else {
            shown += text.substr(0, sequence.length);
        }
        // At least one byte goes each time; with a length of 0 the loop would otherwise never end.
        text.remove_prefix(std::max<std::size_t>(sequence.length, 1));
    }
    return shown;
}

namespace {

// Whether a code point takes two columns on a terminal: the East Asian wide and fullwidth
// blocks (Hangul Jamo, CJK, kana, Hangul syllables, fullwidth forms, the supplementary
// ideographs).
bool IsWide(char32_t c) {
    // The gap between 0xFF60 and 0xFFE0 holds the halfwidth katakana, which take one column.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns of the character that text begins with, and its length in bytes (a byte that
// starts no valid sequence counts as one column).
std::pair<std::size_t, std::size_t> FirstCharacter(std::string_view text) {
    const base::Utf8Sequence sequence = base::DecodeUtf8(text);
    if (sequence.length == 0) {
        // The length is 1 and not 0, as the callers advance by it and would otherwise loop
        // forever.
        return {1, 1};
    }
    return {IsWide(sequence.code) ? 2 : 1, sequence.length};
}

} // namespace

std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    while (!text.empty()) {
        const auto [width, length] = FirstCharacter(text);
        columns += width;
        text.remove_prefix(length);
    }
    return columns;
}

// Cuts only between characters: a wide one that would pass the limit is left out whole, so the
// result may be a column short. Two kana in three columns give one kana.
std::string FirstColumns(std::string_view text, std::size_t columns) {
    std::size_t taken = 0, used = 0;
    while (taken < text.size()) {
        const auto [width, length] = FirstCharacter(text.substr(taken));
        if (used + width > columns) {
            break;
        }
        used += width;
        taken += length;
    }
    return std::string(text.substr(0, taken));
}

// Breaks at spaces only, so a word longer than a line is not split. With 5 columns and an indent
// of two spaces, "aa bb cc" gives "aa bb", then "  cc": the second word brings the line to exactly
// 5, the third would make it 8.
std::string Wrapped(std::string_view text, std::size_t columns, std::string_view indent) {
    std::string wrapped;
    std::size_t used = 0;
    while (!text.empty()) {
        // The spaces before a word are kept where the word stays on the line.
        const std::size_t start = std::min(text.find_first_not_of(' '), text.size());
        const std::string_view gap = text.substr(0, start);
        // From a start at the end of the text find gives npos, so trailing spaces make a gap with
        // an empty word and the loop ends.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        text.remove_prefix(end);
        const std::size_t width = Columns(gap) + Columns(word);
        // The first word is placed without a test: a break before it would leave an empty first
        // line.
        if (wrapped.empty() || used + width <= columns) {
            wrapped.append(gap).append(word);
            used += width;
        } else {
            // The gap is dropped at a break, since the indent takes its place.
            wrapped.append("\n").append(indent).append(word);
            used = Columns(indent) + Columns(word);
        }
    }
    return wrapped;
}

// An open status line is ended first, or the sentence would be appended to it. The text is escaped
// after its values are filled in, which covers versions and paths that come from outside.
void TextReport::Say(const std::string& text) {
    EndStatusLine();
    std::fprintf(out_, "%s: %s\n", port_.c_str(), ForTerminal(text).c_str());
    std::fflush(out_);
}

// Leaves the last state of the status line on the screen and moves below it. The flag, set by
// Redraw, prevents an empty line when none is open.
void TextReport::EndStatusLine() {
    if (statusLineOpen_) {
        std::fputc('\n', out_);
        statusLineOpen_ = false;
    }
}

void TextReport::Opened(const std::string& path) {
    if (quiet_) {
        return;
    }
    Say(Tr("cli", "port opened (%1)").Arg(path));
}

void TextReport::Speed(int baud) {
    if (quiet_) {
        return;
    }
    Say(Tr("cli", "line speed %1").Arg(baud));
}

void TextReport::Version(const std::string& device, const std::string& image) {
    Say(Tr("cli", "device %1, image %2").Arg(device).Arg(image));
}

void TextReport::Loader() {
    if (quiet_) {
        return;
    }
    Say(Tr("cli", "loader ready, sending the image"));
}

void TextReport::Redraw(const std::string& text) {
    // One column is kept free: a line that fills the last one wraps on some terminals.
    const std::string line = port_ + ": " + text;
    // The test keeps the unsigned subtraction from wrapping round to a huge width.
    const std::size_t room = screen_.columns > 1 ? screen_.columns - 1 : 0;
    // The carriage return goes back to the start of the line, and the escape sequence erases what
    // a longer earlier line left behind. No line break follows, so the line counts as open.
    std::fprintf(out_, "\r%s\x1b[K", FirstColumns(line, room).c_str());
    std::fflush(out_);
    statusLineOpen_ = true;
}

void TextReport::Progress(const UploadProgress& progress) {
    if (quiet_) {
        return;
    }
    const long long secondsLeft = std::llround(progress.SecondsLeft());
    if (screen_.redraw) {
        // Redrawn at each whole percent and second left: often enough to see it move, rarely
        // enough to cost nothing.
        if (progress.Percent() != percentShown_ || secondsLeft != secondsLeftShown_) {
            // The port's name and the ": " that Redraw puts before the text. On 80 columns "COM3"
            // takes 6, which leaves 73 for the status line: 79 together, just what Redraw allows.
            const std::size_t prefix = Columns(port_) + 2;
            const std::size_t room =
                screen_.columns > prefix + 1 ? screen_.columns - prefix - 1 : 0;
            Redraw(StatusLine(progress, room));
        }
    } else if (progress.Percent() / 10 != percentShown_ / 10 || percentShown_ < 0) {
        // Without redrawing, a line is printed only when the tens digit changes: 19 to 20 prints,
        // 20 to 29 does not. The test for a negative value lets the first call through, because -1
        // / 10 is 0 in integer division, the same as for 0%.
        Say(StatusLine(progress));
    }
    percentShown_ = progress.Percent();
    secondsLeftShown_ = secondsLeft;
}

void TextReport::Programming(int seconds) {
    // Here the field holds the seconds last shown, so a repeated call within the same second draws
    // nothing.
    if (quiet_ || seconds == programmingShown_) {
        return;
    }
    if (screen_.redraw) {
        Redraw(ProgrammingLine(seconds));
    } else if (programmingShown_ < 0) {
        // Where the line cannot be redrawn, this is said once rather than each second.
        Say(Tr("cli", "every byte sent, the device is programming"));
    }
    programmingShown_ = seconds;
}

void TextReport::Programmed(const std::string& version) {
    // Not subject to quiet_: the outcome is printed with -q too.
    Say(Tr("cli", "programmed: %1").Arg(version));
}

void TextReport::Skipped(const std::string& deviceVersion) {
    Say(Tr("cli", "the device already runs %1: nothing was sent").Arg(deviceVersion));
}

void TextReport::Verified(const std::string& deviceVersion, bool matches) {
    Say(matches ? Tr("cli", "verified: the device runs %1").Arg(deviceVersion)
                : Tr("cli", "read back: the device runs %1, not the image's version")
                      .Arg(deviceVersion));
}

void TextReport::Error(int, const std::string& message) {
    EndStatusLine();
    // Flushed before the error is written, so that the lines keep their order when both streams go
    // to one terminal.
    std::fflush(out_);
    std::fprintf(err_, "%s: %s: %s\n", kProgramName, port_.c_str(), ForTerminal(message).c_str());
    std::fflush(err_);
}

} // namespace nr::cli
