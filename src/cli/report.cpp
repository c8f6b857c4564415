#include "cli/report.h"

#include <cmath>

namespace nr::cli {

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
              .Add("bytesPerSecond", std::round(progress.bytesPerSecond)));
}

void JsonReport::Programmed(const std::string& version) {
    Write(Event("programmed").Add("version", version));
}

void JsonReport::Error(int status, const std::string& message) {
    Write(Event("error").Add("status", status).Add("message", message));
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

} // namespace nr::cli
