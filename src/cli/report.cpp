#include "cli/report.h"

#include "update/json_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

class JsonReport::Line {
public:
    Line(std::FILE* out, const std::string& port, const char* event) : out_(out) {
        json_.Add("port", port).Add("event", event);
    }
    ~Line() {
        const std::string text = json_.Text();
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    template <typename Value> Line& Add(const char* key, Value value) {
        json_.Add(key, value);
        return *this;
    }

private:
    std::FILE* out_;
    update::JsonLine json_;
};

JsonReport::Line JsonReport::Event(const char* name) const {
    return Line(out_, port_, name);
}

void JsonReport::Opened(const std::string& path) {
    Event("opened").Add("path", path);
}

void JsonReport::Speed(int baud) {
    Event("speed").Add("baud", baud);
}

void JsonReport::Version(const std::string& device, const std::string& image) {
    Event("version").Add("device", device).Add("image", image);
}

void JsonReport::Loader() {
    Event("loader");
}

void JsonReport::Progress(const UploadProgress& progress) {
    if (progress.percent == percentShown_) {
        return;
    }
    percentShown_ = progress.percent;
    Event("progress")
        .Add("percent", progress.percent)
        .Add("lines", progress.lines)
        .Add("of", progress.of)
        .Add("bytes", progress.bytes)
        .Add("totalBytes", progress.totalBytes)
        .Add("bytesPerSecond", std::round(progress.bytesPerSecond))
        .Add("secondsLeft", std::round(progress.secondsLeft * 10) / 10);
}

void JsonReport::Programming(int seconds) {
    if (!std::exchange(programmingShown_, true)) {
        Event("programming").Add("seconds", seconds);
    }
}

void JsonReport::Programmed(const std::string& version) {
    Event("programmed").Add("version", version);
}

void JsonReport::Error(int status, const std::string& message) {
    Event("error").Add("status", status).Add("message", message);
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
    std::fprintf(out_, "%s: %s\n", port_.c_str(), text.c_str());
    std::fflush(out_);
}

void TextReport::EndStatusLine() {
    if (statusLineOpen_) {
        std::fputc('\n', out_);
        statusLineOpen_ = false;
    }
}

void TextReport::Opened(const std::string& path) {
    Say("port opened (" + path + ")");
}

void TextReport::Speed(int baud) {
    Say("line speed " + std::to_string(baud));
}

void TextReport::Version(const std::string& device, const std::string& image) {
    Say("device " + device + ", image " + image);
}

void TextReport::Loader() {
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
    if (seconds == programmingShown_) {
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
    std::fprintf(err_, "nr-fwupdate-cli: %s: %s\n", port_.c_str(), message.c_str());
    std::fflush(err_);
}

namespace {

// Reads JSON as JsonLine writes it: one flat object of strings, numbers and booleans.
class EventParser {
public:
    explicit EventParser(const std::string& text) : text_(text) {}

    std::optional<EventFields> Object() {
        EventFields fields;
        if (!Take('{')) {
            return std::nullopt;
        }
        if (Take('}')) {
            return AtEnd() ? std::optional(fields) : std::nullopt;
        }
        do {
            const std::optional<std::string> key = String();
            if (!key || !Take(':')) {
                return std::nullopt;
            }
            const std::optional<std::string> value = Peek('"') ? String() : Bare();
            if (!value) {
                return std::nullopt;
            }
            fields[*key] = *value;
        } while (Take(','));
        return Take('}') && AtEnd() ? std::optional(fields) : std::nullopt;
    }

private:
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool Take(char c) {
        if (!Peek(c)) {
            return false;
        }
        ++at_;
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

    // A number or a boolean: the characters up to the next comma or brace.
    std::optional<std::string> Bare() {
        const std::size_t end = text_.find_first_of(",}", at_);
        if (end == std::string::npos || end == at_) {
            return std::nullopt;
        }
        std::string value = text_.substr(at_, end - at_);
        at_ = end;
        return value;
    }

    std::optional<std::string> String() {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
            } else if (!Escape(out)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    bool Escape(std::string& out) {
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            return CodePoint(out);
        default:
            return false;
        }
    }

    std::optional<unsigned> Hex4() {
        if (at_ + 4 > text_.size()) {
            return std::nullopt;
        }
        char* end = nullptr;
        const std::string digits = text_.substr(at_, 4);
        const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        if (end != digits.c_str() + 4) {
            return std::nullopt;
        }
        at_ += 4;
        return static_cast<unsigned>(value);
    }

    bool CodePoint(std::string& out) {
        std::optional<unsigned> code = Hex4();
        if (!code) {
            return false;
        }
        if (*code >= 0xD800 && *code < 0xDC00) {
            if (!Take('\\') || !Take('u')) {
                return false;
            }
            const std::optional<unsigned> low = Hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) {
                return false;
            }
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        AppendUtf8(out, *code);
        return true;
    }

    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<EventFields> ParseEvent(const std::string& line) {
    return EventParser(line).Object();
}

} // namespace nr::cli
