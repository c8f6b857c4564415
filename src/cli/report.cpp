#include "cli/report.h"

#include "base/utf8.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace nr::cli {

UploadProgress ShownProgress(const update::UploadProgress& progress) {
    return {.percent = progress.totalBytes > 0
                           ? static_cast<int>(progress.bytesSent * 100 / progress.totalBytes)
                           : 100,
            .lines = progress.lines,
            .of = progress.lineCount,
            .bytes = progress.bytesSent,
            .totalBytes = progress.totalBytes,
            .bytesPerSecond = progress.bytesPerSecond,
            .secondsLeft = std::chrono::duration<double>(progress.timeLeft).count()};
}

base::JsonLine JsonReport::Event(const char* name) const {
    base::JsonLine line;
    line.Add("port", port_).Add("event", name);
    return line;
}

void JsonReport::Write(const base::JsonLine& line) const {
    const std::string text = line.Text();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void JsonReport::Opened(const std::string& path) {
    Write(Event("opened").Add("path", path));
}

void JsonReport::Speed(int baud) {
    Write(Event("speed").Add("baud", baud));
}

void JsonReport::Version(const std::string& device, const std::string& image) {
    Write(Event("version").Add("device", device).Add("image", image));
}

void JsonReport::Loader() {
    Write(Event("loader"));
}

void JsonReport::Progress(const UploadProgress& progress) {
    if (progress.percent == percentShown_) {
        return;
    }
    percentShown_ = progress.percent;
    Write(Event("progress")
              .Add("percent", progress.percent)
              .Add("lines", progress.lines)
              .Add("of", progress.of)
              .Add("bytes", progress.bytes)
              .Add("totalBytes", progress.totalBytes)
              .Add("bytesPerSecond", std::round(progress.bytesPerSecond))
              .Add("secondsLeft", std::round(progress.secondsLeft * 10) / 10));
}

void JsonReport::Programming(int seconds) {
    if (!std::exchange(programmingShown_, true)) {
        Write(Event("programming").Add("seconds", seconds));
    }
}

void JsonReport::Programmed(const std::string& version) {
    Write(Event("programmed").Add("version", version));
}

void JsonReport::Error(int status, const std::string& message) {
    Write(Event("error").Add("status", status).Add("message", message));
}

namespace {

// "[####......] 40%": the bar, width characters between its brackets, and the percentage.
std::string Bar(int percent, int width) {
    const int filled = percent * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
           std::to_string(percent) + "%";
}

std::string TimeLeft(double seconds) {
    const long long whole = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld left", whole / 60, whole % 60);
    return text;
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

std::string StatusLine(const UploadProgress& progress, std::size_t width) {
    const std::string percent = std::to_string(progress.percent) + "%";
    const std::string wideBar = Bar(progress.percent, 20);
    const std::string narrowBar = Bar(progress.percent, 10);
    const std::string lines =
        std::to_string(progress.lines) + "/" + std::to_string(progress.of) + " lines";
    const std::string bytes =
        std::to_string(progress.bytes) + "/" + std::to_string(progress.totalBytes) + " bytes";
    const std::string rate = std::to_string(std::llround(progress.bytesPerSecond)) + " B/s";
    const std::string left = TimeLeft(progress.secondsLeft);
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
        if (std::string line = Joined(form); line.size() <= width) {
            return line;
        }
    }
    return percent.substr(0, width);
}

std::string ProgrammingLine(int seconds) {
    return "sent; device programming, " + std::to_string(seconds) + " s";
}

namespace {

std::string Escaped(const char* form, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

} // namespace

std::string ForTerminal(std::string_view text) {
    std::string shown;
    while (!text.empty()) {
        const base::Utf8Sequence sequence = base::DecodeUtf8(text);
        const char32_t code = sequence.code;
        if (sequence.length == 0) {
            shown += Escaped("\\x%02x", static_cast<unsigned char>(text.front()));
        } else if (code < 0x20 || code == 0x7F) {
            shown += Escaped("\\x%02x", code);
        } else if (code >= 0x80 && code < 0xA0) {
            shown += Escaped("\\u%04x", code);
        } else {
            shown += text.substr(0, sequence.length);
        }
        text.remove_prefix(std::max<std::size_t>(sequence.length, 1));
    }
    return shown;
}

TextScreen ScreenOf(std::FILE* out) {
    const int fd = ::fileno(out);
    const char* term = std::getenv("TERM");
    TextScreen screen;
    screen.redraw =
        ::isatty(fd) != 0 && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
    winsize size{};
    std::size_t columns = 0;
    const char* variable = std::getenv("COLUMNS");
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        screen.columns = size.ws_col;
    } else if (variable != nullptr &&
               std::from_chars(variable, variable + std::string_view(variable).size(), columns)
                       .ec == std::errc() &&
               columns > 0) {
        screen.columns = columns;
    }
    return screen;
}

void TextReport::Say(const std::string& text) {
    EndStatusLine();
    std::fprintf(out_, "%s: %s\n", port_.c_str(), ForTerminal(text).c_str());
    std::fflush(out_);
}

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
    Say("port opened (" + path + ")");
}

void TextReport::Speed(int baud) {
    if (quiet_) {
        return;
    }
    Say("line speed " + std::to_string(baud));
}

void TextReport::Version(const std::string& device, const std::string& image) {
    Say("device " + device + ", image " + image);
}

void TextReport::Loader() {
    if (quiet_) {
        return;
    }
    Say("loader ready, sending the image");
}

void TextReport::Redraw(const std::string& text) {
    // One column is kept free: a line that fills the last one wraps on some terminals.
    const std::string line = port_ + ": " + text;
    const std::size_t room = screen_.columns > 1 ? screen_.columns - 1 : 0;
    std::fprintf(out_, "\r%s\x1b[K", line.substr(0, room).c_str());
    std::fflush(out_);
    statusLineOpen_ = true;
}

void TextReport::Progress(const UploadProgress& progress) {
    if (quiet_) {
        return;
    }
    const long long secondsLeft = std::llround(progress.secondsLeft);
    if (screen_.redraw) {
        // Redrawn at each whole percent and second left: often enough to see it move, rarely
        // enough to cost nothing.
        if (progress.percent != percentShown_ || secondsLeft != secondsLeftShown_) {
            const std::size_t prefix = port_.size() + 2;
            const std::size_t room =
                screen_.columns > prefix + 1 ? screen_.columns - prefix - 1 : 0;
            Redraw(StatusLine(progress, room));
        }
    } else if (progress.percent / 10 != percentShown_ / 10 || percentShown_ < 0) {
        Say(StatusLine(progress));
    }
    percentShown_ = progress.percent;
    secondsLeftShown_ = secondsLeft;
}

void TextReport::Programming(int seconds) {
    if (quiet_ || seconds == programmingShown_) {
        return;
    }
    if (screen_.redraw) {
        Redraw(ProgrammingLine(seconds));
    } else if (programmingShown_ < 0) {
        Say("every byte sent, the device is programming");
    }
    programmingShown_ = seconds;
}

void TextReport::Programmed(const std::string& version) {
    Say("programmed: " + version);
}

void TextReport::Error(int, const std::string& message) {
    EndStatusLine();
    std::fflush(out_);
    std::fprintf(err_, "nr-fwupdate-cli: %s: %s\n", port_.c_str(), ForTerminal(message).c_str());
    std::fflush(err_);
}

} // namespace nr::cli
