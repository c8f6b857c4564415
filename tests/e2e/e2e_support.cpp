/*
 * Helpers that let end-to-end tests drive the real window and judge the result from outside it.
 * Image builders produce the lines a test writes to disk and the bytes expected on the wire, and
 * the transcript readers compare those with what the simulated device logged. The window helpers
 * run on Qt's event loop, through a polling timer, an event filter or a bounded run of the
 * application, while WaitWithoutEvents deliberately keeps that loop still. The rest asks Linux,
 * mostly through /proc/self, what the process holds, and switches its effective user for
 * permission tests.
 */
#include "e2e_support.h"

#include "firmware/sha256.h"
#include "support/lines.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace nr::testing {

std::vector<std::string> StampedImage(int count, unsigned variant) {
    std::vector<std::string> lines{"S00600004844521B", StampLine("003230302020")};
    char line[64];
    // Two lines exist already and one slot is kept for the terminator, so a count of 300 gives 297
    // data lines. A count below 3 still yields three lines.
    for (int address = 0; static_cast<int>(lines.size()) < count - 1; address += 16) {
        // Variant 0 gives 00 in each line; variant 3 gives 03, 06, 09 and so on, wrapping at 256.
        const unsigned data = (variant * static_cast<unsigned>(address / 16 + 1)) & 0xFF;
        std::snprintf(line, sizeof line, "S113%04X%02X0102030405060708090A0B0C0D0E0F%02X", address,
                      data, address & 0xFF);
        lines.emplace_back(line);
    }
    lines.emplace_back("S705000000FA");
    return lines;
}

// The lines "A" and "B" become A, CR, B, CR, CR; an empty list leaves just the end mark.
std::string ImageBytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line + '\r';
    }
    return bytes + '\r';
}

bool DeviceGotTheImage(const std::filesystem::path& transcript,
                       const std::vector<std::string>& image) {
    // No image event has been logged until the device has one, so this can be polled during an
    // upload. A second image turns the answer false again.
    const std::vector<Event> images = EventsNamed(transcript, "image");
    return images.size() == 1 &&
           images[0].at("sha256") == firmware::Sha256::HexOf(ImageBytes(image));
}

std::vector<std::string> RequestRates(const std::filesystem::path& transcript) {
    std::vector<std::string> rates;
    for (Event& event : ReadEvents(transcript)) {
        if (event["event"] == "garbled" || event["event"] == "command") {
            rates.push_back(event["rate"]);
        }
    }
    return rates;
}

bool CheckAccepted(const ui::TForm1& form) {
    return form.Panel2->isVisible() && !form.Panel1->isVisible() && !form.Panel5->isVisible();
}

// The timer also ticks in the nested event loop of a modal box, so a box that blocks its caller
// still gets dismissed.
ErrorReports::ErrorReports() {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        // The QPointer clears itself when a box is destroyed, so a later box at the same address
        // still counts as new.
        if (box != current_) {
            current_ = box;
            reports_.push_back({box->windowTitle(), box->text()});
        }
        // A box found while it is still being shown ignores this; it is repeated until it goes.
        box->accept();
    });
    poll_.start();
}

bool Repaints(QWidget& window, std::chrono::milliseconds timeout) {
    // Qt paints the window's screens and overlays rather than the bare window: any will do.
    struct PaintSpy : QObject {
        QWidget* window = nullptr;
        bool painted = false;
        bool eventFilter(QObject* receiver, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(receiver);
            painted = painted || (event->type() == QEvent::Paint && widget != nullptr &&
                                  (widget == window || window->isAncestorOf(widget)));
            return false;
        }
    } spy;
    spy.window = &window;
    // A filter on the application sees the events of every widget in the GUI thread, so one spy
    // covers the whole window.
    QCoreApplication::instance()->installEventFilter(&spy);
    for (QWidget* screen : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // This only schedules a paint; the event arrives while the wait below runs the loop.
        screen->update();
    }
    const bool painted =
        QTest::qWaitFor([&] { return spy.painted; }, static_cast<int>(timeout.count()));
    QCoreApplication::instance()->removeEventFilter(&spy);
    return painted;
}

std::optional<std::chrono::milliseconds> RunProgram(const std::function<void()>& begin,
                                                    std::chrono::milliseconds limit) {
    constexpr int kStillRunning = 1;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, begin);
    // Being local, the guard dies on return and cannot cut short a later run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kStillRunning); });
    guard.start(static_cast<int>(limit.count()));
    // A normal quit returns 0, so exit code 1 is reserved for the limit.
    if (QApplication::exec() == kStillRunning) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(clock.elapsed());
}

namespace {

// For /proc/self/fd the count includes the iterator's own descriptor, which cancels out when two
// readings are compared.
int EntriesIn(const std::filesystem::path& folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// The descriptors of this process open on the device node (also after the node has gone).
std::vector<int> DescriptorsOpenOn(const std::filesystem::path& device) {
    const std::string gone = device.string() + " (deleted)";
    std::vector<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between being listed and being read; the error code makes that a
        // skipped entry instead of an exception.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && (target == device.string() || target == gone)) {
            descriptors.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return descriptors;
}

} // namespace

int DescriptorsOn(const std::filesystem::path& device) {
    return static_cast<int>(DescriptorsOpenOn(device).size());
}

int UnreadBytesOn(const std::filesystem::path& device) {
    const std::vector<int> descriptors = DescriptorsOpenOn(device);
    int unread = 0;
    // With several descriptors it would be unclear whose queue is meant, so that gives -1 too,
    // which no byte total can equal.
    if (descriptors.size() != 1 || ::ioctl(descriptors[0], FIONREAD, &unread) != 0) {
        return -1;
    }
    return unread;
}

bool WaitWithoutEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout checks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

ProcessFigures CurrentFigures() {
    ProcessFigures figures;
    figures.descriptors = EntriesIn("/proc/self/fd");
    figures.threads = EntriesIn("/proc/self/task");
    std::ifstream status("/proc/self/status");
    for (std::string field; status >> field;) {
        if (field == "VmRSS:") {
            status >> figures.residentKiB;
            break;
        }
    }
    figures.heapInUseKiB = static_cast<long>(::mallinfo2().uordblks / 1024);
    return figures;
}

Unprivileged::Unprivileged() {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0) {
        return; // an ordinary user already
    }
    // The group first: once the user is nobody, it may no longer change its group.
    if (::setegid(kNobody) != 0) {
        possible_ = false;
        return;
    }
    if (::seteuid(kNobody) != 0) {
        // Puts the group back so that a failed attempt does not leave the process half switched.
        [[maybe_unused]] const int restored = ::setegid(0);
        possible_ = false;
        return;
    }
    dropped_ = true;
}

Unprivileged::~Unprivileged() {
    if (dropped_) {
        // The user returns first, since being root again is what permits the group change.
        [[maybe_unused]] const int user = ::seteuid(0);
        [[maybe_unused]] const int group = ::setegid(0);
    }
}

} // namespace nr::testing
