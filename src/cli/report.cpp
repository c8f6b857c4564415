#include "cli/report.h"

#include "update/json_line.h"

#include <cmath>
#include <cstdlib>

namespace nr::cli {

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
        .Add("bytesPerSecond", std::round(progress.bytesPerSecond));
}

void JsonReport::Programmed(const std::string& version) {
    Event("programmed").Add("version", version);
}

void JsonReport::Error(int status, const std::string& message) {
    Event("error").Add("status", status).Add("message", message);
}

std::string StatusLine(const UploadProgress& progress) {
    constexpr int kBarWidth = 20;
    const int filled = progress.percent * kBarWidth / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                       "] " + std::to_string(progress.percent) + "%  " +
                       std::to_string(progress.lines) + "/" + std::to_string(progress.of) +
                       " lines  " + std::to_string(progress.bytes) + "/" +
                       std::to_string(progress.totalBytes) + " bytes  " +
                       std::to_string(std::llround(progress.bytesPerSecond)) + " B/s";
    if (progress.bytesPerSecond > 0) {
        const auto left = std::llround(static_cast<double>(progress.totalBytes - progress.bytes) /
                                       progress.bytesPerSecond);
        char time[32];
        std::snprintf(time, sizeof time, "  %lld:%02lld left", left / 60, left % 60);
        line += time;
    }
    return line;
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

void TextReport::Progress(const UploadProgress& progress) {
    if (quiet_) {
        return;
    }
    if (terminal_) {
        // Redrawn at each whole percent: often enough to see it move, rarely enough to cost
        // nothing.
        if (progress.percent != percentShown_) {
            std::fprintf(out_, "\r%s: %s\x1b[K", port_.c_str(), StatusLine(progress).c_str());
            std::fflush(out_);
            statusLineOpen_ = true;
        }
    } else if (progress.percent / 10 != percentShown_ / 10 || percentShown_ < 0) {
        Say(StatusLine(progress));
    }
    percentShown_ = progress.percent;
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
