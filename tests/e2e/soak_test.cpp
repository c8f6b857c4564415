// A soak: whole updates in a row in one process, each with a new window, a new simulated device
// and another image. Every image must reach its device byte for byte, and the process must not
// grow in open descriptors, threads or memory from the 10th update to the last. A hundred take
// minutes: run test_e2e_soak for them. CTest runs a short soak of 20 (NRFW_SOAK_UPDATES=20).

#include "e2e_support.h"

#include "firmware/scramble.h"

#include <QPixmapCache>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>

namespace nr::testing {
namespace {

// Caches (fonts, glyphs, the allocator's arenas) have filled by then.
constexpr int kSettledAfter = 10;
constexpr long kResidentSlackKiB = 256;

// How many updates: NRFW_SOAK_UPDATES, or a hundred.
int Updates() {
    const char* const updates = std::getenv("NRFW_SOAK_UPDATES");
    return updates != nullptr ? std::atoi(updates) : 100;
}

// What Qt still settles after the 10th update: tens of KiB, level from about the 40th. An image
// or a line store is 10 KiB or more: over a hundred updates, losing a fifth of one per update
// shows; a short soak allows Qt's tens of KiB at once, and losing a whole one per update shows.
long HeapSlackKiB(int updates) {
    constexpr long kQtSettlingKiB = 64;
    return std::max(2L * (updates - kSettledAfter), kQtSettlingKiB);
}

// The figures once what Qt and the allocator keep on purpose has gone: Qt's pixmap cache, which
// the style fills anew for every window (its keys hold the window's palettes) up to its 10 MiB
// limit, and the free memory that the allocator keeps rather than return to the system.
ProcessFigures FiguresWithoutCaches() {
    QPixmapCache::clear();
    ::malloc_trim(0);
    return CurrentFigures();
}

class Soak : public EndToEnd {
protected:
    // Puts the image into the working folder, plain as rom.s or scrambled as rom.sv.
    void WriteStartupImage(const std::vector<std::string>& lines, bool scrambled) {
        std::filesystem::remove(folder_ / "rom.s");
        std::filesystem::remove(folder_ / "rom.sv");
        if (!scrambled) {
            WriteImage(lines);
            return;
        }
        std::string text;
        for (const std::string& line : lines) {
            text += firmware::ScrambleLine(line) + "\r\n";
        }
        folder_.Write("rom.sv", text);
    }

    // One whole update as a technician runs it, up to the finish button ending the program.
    void Update(int round) {
        const std::vector<std::string> image =
            StampedImage(200 + round % 50 * 7, static_cast<unsigned>(round));
        WriteStartupImage(image, round % 2 == 1);
        sim::Options options;
        options.programTime = 50ms;
        const sim::Simulator& device = StartDevice(options);
        ui::TForm1& form = Prepare(QStringLiteral("nr6174"), QStringLiteral("9600"));
        Click(form.BitBtn1);
        ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
        Click(form.BitBtn2);
        ASSERT_TRUE(WaitFor([&] { return form.BitBtn2->text() == kFinish; }, 30s));
        EXPECT_TRUE(DeviceGotTheImage(Transcript(1), image)) << "update " << round;
        const auto ran = RunProgram([&] { Click(form.BitBtn2); }, 2s);
        EXPECT_TRUE(ran.has_value()) << "the finish button ends the program";
        form_.reset();
        ASSERT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
    }
};

TEST_F(Soak, UpdatesArriveWholeAndLeakNothing) {
    // Qt's Fusion style, the window's own, keeps about 5 KiB for every window that has come and
    // gone even with its pixmap cache emptied: a cost of a hundred windows in one process that
    // the program, one window a run, never pays. With the plain style the tool's own growth
    // shows down to a fraction of a KiB per update.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    const int updates = Updates();
    ASSERT_GT(updates, kSettledAfter) << "NRFW_SOAK_UPDATES";
    ProcessFigures settled;
    for (int round = 1; round <= updates; ++round) {
        const int threadsBefore = CurrentFigures().threads;
        Update(round);
        if (HasFatalFailure()) {
            return;
        }
        // The port's watch thread ends just after the port has closed. One that stays is what
        // the figures below catch.
        WaitFor([&] { return CurrentFigures().threads <= threadsBefore; }, 2s);
        const long residentWithCaches = CurrentFigures().residentKiB;
        const ProcessFigures now = FiguresWithoutCaches();
        if (round == kSettledAfter) {
            settled = now;
        }
        if (round % 10 == 0) {
            std::printf("after update %3d: %d descriptors, %d threads, %ld KiB resident (%ld KiB "
                        "with Qt's caches), %ld KiB of heap in use\n",
                        round, now.descriptors, now.threads, now.residentKiB, residentWithCaches,
                        now.heapInUseKiB);
            std::fflush(stdout);
        }
    }
    const ProcessFigures last = FiguresWithoutCaches();
    EXPECT_EQ(last.descriptors, settled.descriptors);
    EXPECT_EQ(last.threads, settled.threads);
    EXPECT_LE(last.heapInUseKiB, settled.heapInUseKiB + HeapSlackKiB(updates));
    EXPECT_LE(last.residentKiB, settled.residentKiB + kResidentSlackKiB);
}

} // namespace
} // namespace nr::testing
