#pragma once

#include "sim/simulator.h"
#include "sim/transcript_reader.h"
#include "support/window_test.h"

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nr::testing {

using namespace std::chrono_literals;
using sim::Event;
using sim::EventsNamed;
using sim::ReadEvents;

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

    // A device on COM<options.com> with its transcript.
    sim::Simulator& StartDevice(sim::Options options = {}) {
        options.config_home = ConfigHome();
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
    ui::TForm1& Prepare(const QString& password = QStringLiteral("nr6174"),
                        const QString& speed = QStringLiteral("自動検出"),
                        const QString& port = QStringLiteral("COM 1")) {
        ui::TForm1& form = Start();
        TypeText(form.MaskEdit1, password);
        form.ComboBox2->setCurrentText(speed);
        form.ComboBox1->setCurrentText(port);
        return form;
    }

    // Waits, keeping the window's event loop running, until done holds.
    template <class Done> static bool WaitFor(Done done, std::chrono::milliseconds timeout) {
        return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
    }

    std::map<int, std::unique_ptr<sim::Simulator>> devices_;
};

// A well-behaved device at the given rate and port.
inline sim::Options DeviceOptions(unsigned rate, int com = 1) {
    sim::Options options;
    options.rate = rate;
    options.com = com;
    return options;
}

// A stamped image of about `count` lines of S-record-like text whose version is 2.00.
std::vector<std::string> StampedImage(int count);

// The bytes the device receives for an image: every line with its CR, then the end mark.
std::string ImageBytes(const std::vector<std::string>& lines);

// The rates at which the device heard requests (understood or garbled), in order.
std::vector<std::string> RequestRates(const std::filesystem::path& transcript);

} // namespace nr::testing
