#pragma once

#include "drive/driving.h"
#include "sim/simulator.h"
#include "sim/transcript_reader.h"
#include "support/window_test.h"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nr::testing {

using namespace std::chrono_literals;
using sim::Event;
using sim::EventsNamed;
using sim::ReadEvents;

// The simulated device's password, as typed.
inline const QString kPassword = QString::fromLatin1(sim::kDemoPassword);

using drive::Click;
using drive::kCannotOpen;
using drive::kChecking;
using drive::kFinish;
using drive::kNotConnected;
using drive::kWrongPassword;

// The real window with its real serial port, talking over a pseudo-terminal to simulated
// devices that live in the test's own config home.
class EndToEnd : public WindowTest {
protected:
    EndToEnd() { ::setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1); }
    ~EndToEnd() override {
        form_.reset(); // the window closes its port before the devices go
        devices_.clear();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path ConfigHome() const { return folder_ / "config"; }
    std::filesystem::path Transcript(int com) const {
        return folder_ / ("COM" + std::to_string(com) + ".jsonl");
    }
    // The device node of the pseudo-terminal behind COM<com>, as its simulator recorded it.
    std::filesystem::path SlavePath(int com = 1) const {
        return EventsNamed(Transcript(com), "start").at(0).at("slave");
    }

    // A device on COM<options.com> with its transcript; one that ran there before is gone.
    sim::Simulator& StartDevice(sim::Options options = {}) {
        devices_.erase(options.com);
        options.configHome = ConfigHome();
        options.transcript = Transcript(options.com);
        auto device = std::make_unique<sim::Simulator>(options);
        device->Start();
        return *(devices_[options.com] = std::move(device));
    }

    // Puts a plain image of the given lines into the working folder as rom.s.
    void WriteImage(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        folder_.Write("rom.s", text);
    }

    // Starts the window, types the password and chooses the port and speed.
    ui::TForm1& Prepare(const QString& password = kPassword,
                        const QString& speed = QStringLiteral("自動検出"),
                        const QString& port = QStringLiteral("COM 1")) {
        ui::TForm1& form = Start();
        TypeText(form.MaskEdit1, password);
        form.ComboBox2->setCurrentText(speed);
        form.ComboBox1->setCurrentText(port);
        return form;
    }

    // Waits, keeping the window's event loop running, until done holds; false when it still
    // does not at the timeout.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return drive::WaitUntil(done, timeout, kLookInterval);
    }
    // As often as Qt Test's own waits look.
    static constexpr std::chrono::milliseconds kLookInterval{10};

    std::map<int, std::unique_ptr<sim::Simulator>> devices_;
};

// A well-behaved device at the given rate and port.
inline sim::Options DeviceOptions(unsigned rate, int com = 1) {
    sim::Options options;
    options.rate = rate;
    options.com = com;
    return options;
}

// A stamped image of about `count` lines of S-record-like text whose version is 2.00; images
// of another variant carry other data bytes.
std::vector<std::string> StampedImage(int count, unsigned variant = 0);

// The bytes the device receives for an image: every line with its CR, then the end mark.
std::string ImageBytes(const std::vector<std::string>& lines);

// Whether the device's loader took exactly the image once: every line and the end mark, byte for
// byte.
bool DeviceGotTheImage(const std::filesystem::path& transcript,
                       const std::vector<std::string>& image);

// The rates at which the device heard requests (understood or garbled), in order.
std::vector<std::string> RequestRates(const std::filesystem::path& transcript);

// The check has been accepted: the transfer screen shows, with no message over it.
bool CheckAccepted(const ui::TForm1& form);

// The standard error report as the user sees it: every message box that comes up while this
// lives is recorded once and dismissed with its OK button.
class ErrorReports {
public:
    struct Report {
        QString title;
        QString text;
    };

    ErrorReports();
    const std::vector<Report>& All() const { return reports_; }

private:
    QTimer poll_;
    QPointer<QMessageBox> current_;
    std::vector<Report> reports_;
};

// Asks the window to repaint and reports whether it was painted within the timeout: its event
// loop is alive and draws.
bool Repaints(QWidget& window, std::chrono::milliseconds timeout = 2s);

// Runs the application's event loop, as the program's entry does, after calling begin from
// it; returns how long it ran once the program would end (its last window closed), or nothing
// when it was still running at the limit.
std::optional<std::chrono::milliseconds> RunProgram(const std::function<void()>& begin,
                                                    std::chrono::milliseconds limit);

// How many descriptors of this process are open on the device node (also after the node has
// gone with its pseudo-terminal).
int DescriptorsOn(const std::filesystem::path& device);

// How many bytes wait unread in the port that this process has open on the device node: what
// the device has sent and the window has not read yet.
int UnreadBytesOn(const std::filesystem::path& device);

// Waits until done holds without running the window's event loop, so that the window handles
// nothing meanwhile; false when it still does not at the timeout.
bool WaitWithoutEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// What this process holds, to see whether it grows.
struct ProcessFigures {
    int descriptors = 0; // open file descriptors
    int threads = 0;
    long residentKiB = 0;  // resident memory (VmRSS)
    long heapInUseKiB = 0; // what the allocator has handed out and not had back
};
ProcessFigures CurrentFigures();

// While it lives, file permissions apply to this process as to an ordinary user: a process of
// root drops its effective user and group to nobody (65534) and takes them back at the end.
// Possible() is false when root cannot change them (a user namespace without that user).
class Unprivileged {
public:
    Unprivileged();
    ~Unprivileged();
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool Possible() const { return possible_; }

private:
    bool dropped_ = false;
    bool possible_ = true;
};

} // namespace nr::testing
