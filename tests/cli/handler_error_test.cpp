// An error that escapes a handler while the command runs (here: what the command shows throws,
// in each phase of an update) ends the command as a failed line, reported under the command's
// name with the port, never unwinding through the event loop.

#include "cli/device_update.h"
#include "cli/exit_status.h"
#include "cli/image.h"
#include "cli/report.h"
#include "sim/simulator.h"
#include "support/file_text.h"
#include "support/lines.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace nr::cli {
namespace {

constexpr std::string_view kPassword = "Hx52pLm9";

// Text for a person, as the command writes it, except that one event throws.
class FailingReport final : public Report {
public:
    FailingReport(std::string failing, std::FILE* out, std::FILE* err)
        : failing_(std::move(failing)), text_("COM1", out, err, TextScreen{}) {}

    void Opened(const std::string& path) override {
        FailAt("Opened");
        text_.Opened(path);
    }
    void Speed(int baud) override {
        FailAt("Speed");
        text_.Speed(baud);
    }
    void Version(const std::string& device, const std::string& image) override {
        FailAt("Version");
        text_.Version(device, image);
    }
    void Loader() override {
        FailAt("Loader");
        text_.Loader();
    }
    void Progress(const UploadProgress& progress) override {
        FailAt("Progress");
        text_.Progress(progress);
    }
    void Programming(int seconds) override {
        FailAt("Programming");
        text_.Programming(seconds);
    }
    void Programmed(const std::string& version) override {
        FailAt("Programmed");
        text_.Programmed(version);
    }
    void Skipped(const std::string& deviceVersion) override {
        FailAt("Skipped");
        text_.Skipped(deviceVersion);
    }
    void Verified(const std::string& deviceVersion, bool matches) override {
        FailAt("Verified");
        text_.Verified(deviceVersion, matches);
    }
    void Error(int status, const std::string& message) override { text_.Error(status, message); }
    void Finished(int status) override { text_.Finished(status); }

private:
    void FailAt(const std::string& event) const {
        if (event == failing_) {
            throw std::runtime_error("the report of " + event + " failed");
        }
    }

    std::string failing_;
    TextReport text_;
};

// The error thrown in each phase after the port is open: the check's answer, LOADER, the upload,
// the wait while the device programs, PROGRAM, and the version read back after it. (One thrown
// while the port opens is, as in the window, a port that cannot be opened.)
TEST(HandlerError, EndsTheCommandAsAFailedLineUnderItsName) {
    nr::testing::TempDir dir;
    std::string image = "S00600004844521B\r\n" + nr::testing::StampLine("003230302020") + "\r\n";
    for (int i = 0; i < 8; ++i) {
        image += "S1130000000102030405060708090A0B0C0D0E0F00\r\n";
    }
    const auto imageFile = dir.Write("rom.s", image);
    const nr::testing::ScopedEnv configHome("XDG_CONFIG_HOME", (dir / "config").c_str());
    int argc = 1;
    char name[] = "nr-fwupdate-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    for (const char* failing :
         {"Version", "Loader", "Progress", "Programming", "Programmed", "Verified"}) {
        SCOPED_TRACE(failing);
        sim::Options device;
        device.configHome = dir / "config";
        device.rate = 57600;
        device.password = kPassword;
        sim::Simulator simulator(device);
        simulator.Start();
        firmware::LineStore store;
        const LoadedImage loaded = LoadImage(imageFile, store);
        Options options;
        options.ports = {"COM1"};
        options.speed = 57600;
        options.verify = true;
        options.record = false;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        FailingReport report(failing, out, err);
        DeviceUpdate update(options, update::ShiftJisText(std::string(kPassword)), store, loaded,
                            report);
        QTimer::singleShot(0, [&] { update.Start(); });

        application.exec();
        EXPECT_EQ(update.Status(), status::kLineFailed);
        EXPECT_EQ(nr::testing::FileText(err),
                  "nr-fwupdate-cli: COM1: the report of " + std::string(failing) + " failed\n");
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
} // namespace nr::cli
