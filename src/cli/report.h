#pragma once

#include "base/json_line.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace nr::cli {

// How far an upload has come after a line.
struct UploadProgress {
    int percent = 0;
    int lines = 0; // image lines sent
    int of = 0;    // image lines in all
    std::int64_t bytes = 0;
    std::int64_t totalBytes = 0; // every line with its CR, and the end mark
    double bytesPerSecond = 0;
};

// What happens to one device, as it happens. Texts are UTF-8.
class Report {
public:
    virtual ~Report() = default;
    virtual void Opened(const std::string& path) = 0;
    virtual void Speed(int baud) = 0;
    virtual void Version(const std::string& device, const std::string& image) = 0;
    virtual void Loader() = 0;
    // Called after every line; shown at each whole percent.
    virtual void Progress(const UploadProgress& progress) = 0;
    virtual void Programmed(const std::string& version) = 0;
    virtual void Error(int status, const std::string& message) = 0;
};

// One JSON object per event on out, each with the port and the event's name first.
class JsonReport final : public Report {
public:
    JsonReport(std::string port, std::FILE* out) : port_(std::move(port)), out_(out) {}
    void Opened(const std::string& path) override;
    void Speed(int baud) override;
    void Version(const std::string& device, const std::string& image) override;
    void Loader() override;
    void Progress(const UploadProgress& progress) override;
    void Programmed(const std::string& version) override;
    void Error(int status, const std::string& message) override;

private:
    // A line that begins with the port and the event's name, and its writing, whole, on out.
    base::JsonLine Event(const char* name) const;
    void Write(const base::JsonLine& line) const;

    std::string port_;
    std::FILE* out_;
    int percentShown_ = -1;
};

// Text for a person: on a terminal one status line with a progress bar, redrawn in place;
// otherwise one line per event and per 10 % of the upload. Errors go to err. Quiet, only the
// outcome shows: the versions, the end, and errors.
class TextReport final : public Report {
public:
    TextReport(std::string port, std::FILE* out, std::FILE* err, bool terminal, bool quiet = false)
        : port_(std::move(port)), out_(out), err_(err), terminal_(terminal), quiet_(quiet) {}
    void Opened(const std::string& path) override;
    void Speed(int baud) override;
    void Version(const std::string& device, const std::string& image) override;
    void Loader() override;
    void Progress(const UploadProgress& progress) override;
    void Programmed(const std::string& version) override;
    void Error(int status, const std::string& message) override;

private:
    void Say(const std::string& text);
    void EndStatusLine();

    std::string port_;
    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    bool quiet_;
    bool statusLineOpen_ = false;
    int percentShown_ = -1;
};

// The status line of an upload: a bar, the percentage, lines, bytes, rate and time left.
std::string StatusLine(const UploadProgress& progress);

// A JSON event line read back (base::ReadJsonLine): field name to value.
using EventFields = base::JsonFields;

} // namespace nr::cli
