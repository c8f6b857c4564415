#pragma once

#include "base/json_line.h"
#include "cli/screen.h"
#include "update/device_event.h"
#include "update/update_view.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace nr::cli {

using update::UploadProgress;

// What happens to one device, as it happens. Texts are UTF-8.
class Report {
public:
    virtual ~Report() = default;
    virtual void Opened(const std::string& path) = 0;
    virtual void Speed(int baud) = 0;
    virtual void Version(const std::string& device, const std::string& image) = 0;
    virtual void Loader() = 0;
    // Called after every line and while the last bytes go out; shown at each whole percent.
    virtual void Progress(const UploadProgress& progress) = 0;
    // Every byte is on the line and the device programs them; called at least every second
    // until it answers, with the whole seconds since.
    virtual void Programming(int seconds) = 0;
    virtual void Programmed(const std::string& version) = 0;
    // The device already runs the image's version (--skip-if-current): nothing was sent.
    virtual void Skipped(const std::string& deviceVersion) = 0;
    // The version read back from the device after it programmed (--verify), and whether it is
    // the image's.
    virtual void Verified(const std::string& deviceVersion, bool matches) = 0;
    virtual void Error(int status, const std::string& message) = 0;
    // The device's run has ended with the exit status; called once, last.
    virtual void Finished(int status) = 0;
};

// Tells report the event by its method for it.
void Tell(Report& report, const update::DeviceEvent& event);

using update::kEventSchema;

// A device's final event: its run ended with the exit status, found the device at version
// before and left it at after, in seconds.
update::event::Finished FinalEvent(int status, std::string before, std::string after,
                                   double seconds);

// One JSON line per event on out (update::EventLine), written whole. The manual page lists them.
class JsonReport final : public Report {
public:
    JsonReport(std::string port, std::FILE* out)
        : port_(std::move(port)), out_(out), started_(std::chrono::steady_clock::now()) {}
    void Opened(const std::string& path) override;
    void Speed(int baud) override;
    void Version(const std::string& device, const std::string& image) override;
    void Loader() override;
    void Progress(const UploadProgress& progress) override;
    // Once, as it begins.
    void Programming(int seconds) override;
    void Programmed(const std::string& version) override;
    void Skipped(const std::string& deviceVersion) override;
    void Verified(const std::string& deviceVersion, bool matches) override;
    void Error(int status, const std::string& message) override;
    // The final event from what this report was told, with the seconds since it was made.
    void Finished(int status) override;
    // The final event as given: the side-by-side parent's for each of its devices.
    void Finished(const update::event::Finished& ending);

private:
    void Write(const update::DeviceEvent& event) const;

    std::string port_;
    std::FILE* out_;
    std::chrono::steady_clock::time_point started_;
    std::string before_;
    std::string after_;
    // A version has been read back (Verified).
    bool readBack_ = false;
    int percentShown_ = -1;
    bool programmingShown_ = false;
};

// Text for a person: on a terminal one status line, redrawn in place and never wider than the
// terminal; otherwise one line per event, per 10 % of the upload, and when the device begins
// to program. Errors go to err. Quiet, only the outcome shows: the versions, the end, and errors.
class TextReport final : public Report {
public:
    TextReport(std::string port, std::FILE* out, std::FILE* err, TextScreen screen,
               bool quiet = false)
        : port_(std::move(port)), out_(out), err_(err), screen_(screen), quiet_(quiet) {}
    void Opened(const std::string& path) override;
    void Speed(int baud) override;
    void Version(const std::string& device, const std::string& image) override;
    void Loader() override;
    void Progress(const UploadProgress& progress) override;
    void Programming(int seconds) override;
    void Programmed(const std::string& version) override;
    void Skipped(const std::string& deviceVersion) override;
    void Verified(const std::string& deviceVersion, bool matches) override;
    void Error(int status, const std::string& message) override;
    // Nothing more: the text has told the end as it came.
    void Finished(int) override {}

private:
    void Say(const std::string& text);
    // Redraws the status line with text, cut to the terminal's width.
    void Redraw(const std::string& text);
    void EndStatusLine();

    std::string port_;
    std::FILE* out_;
    std::FILE* err_;
    TextScreen screen_;
    bool quiet_;
    bool statusLineOpen_ = false;
    int percentShown_ = -1;
    long long secondsLeftShown_ = -1;
    int programmingShown_ = -1;
};

// The status line of an upload in at most width characters: a bar, the percentage, lines,
// bytes, rate and time left; when narrow the lines go first, then the bytes, the rate, the
// bar and the time left, and the percentage last.
std::string StatusLine(const UploadProgress& progress, std::size_t width = SIZE_MAX);
// What the status line says while the device programs.
std::string ProgrammingLine(int seconds);

// UTF-8 text from a device or an image as a terminal may show it: the C0 controls and DEL as
// "\x1b", the C1 controls as "\u009b", a byte that is no part of valid UTF-8 as "\xff" and a
// backslash as "\\", so that no such text moves the cursor, sets the title or starts a sequence,
// and none looks like another escaped; the rest as it is.
std::string ForTerminal(std::string_view text);

// The columns that UTF-8 text takes on a terminal: two for each East Asian wide or fullwidth
// character, one for any other.
std::size_t Columns(std::string_view text);
// The longest beginning of text that takes at most columns, never cut inside a character.
std::string FirstColumns(std::string_view text, std::size_t columns);

// text in lines of at most columns, broken at its spaces and never inside a word (a word wider
// than that takes a line of its own), each line after the first beginning with indent.
std::string Wrapped(std::string_view text, std::size_t columns, std::string_view indent = "  ");

// A JSON event line read back (base::ReadJsonLine): field name to value.
using EventFields = base::JsonFields;

} // namespace nr::cli
