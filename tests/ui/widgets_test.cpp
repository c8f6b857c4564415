/*
 * Checks the window's building blocks: the gauge, the fonts, the waiting and timing helpers, the
 * error report and the standard dialogs. The gauge and timer tests build their object alone, while
 * the others go through the form that Start() returns. Modal boxes are handled by an OnNextModal
 * callback, which has to exist before the box opens; it copies what it needs while the box is up
 * and then closes it. The timing tests compare real elapsed time with bounds that leave some
 * slack.
 */
#include "support/window_test.h"

#include "ui/application.h"
#include "ui/gauge.h"
#include "ui/widgets.h"
#include "ui/window_timer.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <ctime>
#include <gtest/gtest.h>
#include <stdexcept>

namespace nr::testing {
namespace {

struct GaugeCase {
    int maxValue;
    int progress;
    int percent;
};

void PrintTo(const GaugeCase& c, std::ostream* out) {
    *out << c.progress << " of " << c.maxValue;
}

class GaugePercent : public ::testing::TestWithParam<GaugeCase> {};

// Percentages are cut, not rounded: 2 of 3 is 66.7 and shows 66, and 199 of 200 is 99.5 and shows
// 99. So 100 appears when the work is really finished.
TEST_P(GaugePercent, ShowsTheTruncatedWholePercentage) {
    ui::TGauge gauge(nullptr);
    gauge.SetMaxValue(GetParam().maxValue);
    gauge.SetProgress(GetParam().progress);
    EXPECT_EQ(gauge.PercentDone(), GetParam().percent);
}

// A maximum of 0 must give 0 and not divide by it. With 1,999,999 of 2,000,000, rounding at any
// usual precision would already show 100.
INSTANTIATE_TEST_SUITE_P(Window, GaugePercent,
                         ::testing::Values(GaugeCase{100, 50, 50}, GaugeCase{3, 1, 33},
                                           GaugeCase{3, 2, 66}, GaugeCase{3, 3, 100},
                                           GaugeCase{0, 0, 0}, GaugeCase{200, 199, 99},
                                           GaugeCase{2'000'000, 1'999'999, 99}));

// Counts the paints of a gauge, to see when it redraws.
class CountingGauge : public ui::TGauge {
public:
    using TGauge::TGauge;
    int paints = 0;

protected:
    // The count goes up before the base class draws, so the gauge still paints as usual.
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        TGauge::paintEvent(event);
    }
};

// The window has to be exposed first, because a hidden widget is not painted. The gauge is a child
// of the window, which deletes it.
TEST(Gauge, RedrawsAtOnceExactlyWhenTheWholePercentageChanges) {
    QWidget window;
    auto* gauge = new CountingGauge(&window);
    gauge->setGeometry(0, 0, 289, 28);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    gauge->SetProgress(0);
    gauge->SetMaxValue(1000);
    // Paints still pending from showing the window and setting the range are done here, so that
    // they do not count in the loop.
    QCoreApplication::processEvents();
    const int before = gauge->paints;
    for (int i = 0; i <= 1000; ++i) {
        gauge->SetProgress(i); // no event processing: only an immediate redraw counts
    }
    // From 0 to 1000 the whole percentage changes at 10, 20 and so on up to 1000, which makes 100
    // paints. A paint left to the event loop would not be counted, and one for each step would
    // give far more.
    EXPECT_EQ(gauge->paints - before, 100);
}

// A font that names a family the system lacks has the whole font list searched for fallbacks
// at every size, which start-up pays several times over: the window's fonts name the family
// that is drawn.
TEST_F(WindowTest, TheWindowFontsNameTheInstalledFamilyThatIsDrawn) {
    for (const int height : {ui::kFontHeight, ui::kLargeFontHeight}) {
        const QFont font = ui::WindowFont(height);
        // QFontInfo describes the font really used, while QFont holds what was asked for;
        // comparing the two reveals a substitution.
        EXPECT_TRUE(QFontDatabase::hasFamily(font.family())) << font.family().toStdString();
        // Family names match without regard to case, and substitutes are kept in lower case.
        EXPECT_EQ(QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive), 0)
            << QFontInfo(font).family().toStdString() << " drawn for "
            << font.family().toStdString();
        EXPECT_EQ(QFontInfo(font).pixelSize(), height);
    }
}

// The CPU time this process has used, in milliseconds.
double CpuMs() {
    // This clock advances while the process computes and stands still while it sleeps. One second
    // and 500,000,000 ns give 1500.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

TEST_F(WindowTest, DelayKeepsTheWindowAliveWithoutSpinning) {
    ui::TForm1& form = Start();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = CpuMs();
    form.Delay(500);
    const double cpu = CpuMs() - cpuBefore;
    // elapsed() counts whole milliseconds, so this asks for at least 501.
    EXPECT_GT(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 700);
    // A 50 ms timer fits about ten ticks into the wait; asking for 8 allows for late ones.
    EXPECT_GE(ticks, 8) << "timers run during the wait";
    // A busy loop would use close to 500 ms of CPU time here.
    EXPECT_LT(cpu, 100) << "the wait sleeps";
}

TEST(WindowTimer, StartingARunningTimerKeepsItsInterval) {
    ui::WindowTimer timer(std::chrono::milliseconds(300), nullptr);
    QElapsedTimer clock;
    int ticks = 0;
    qint64 firstTick = 0;
    QObject::connect(&timer, &ui::WindowTimer::Timeout, [&] {
        // Just the first tick after a reset of ticks is recorded; later ones leave firstTick
        // alone.
        if (++ticks == 1) {
            firstTick = clock.elapsed();
        }
    });
    clock.start();
    timer.Start();
    QTest::qWait(200);
    timer.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 1000));
    // The second Start() comes at 200 ms. An undisturbed timer ticks at about 300 and a restarted
    // one at about 500, so 400 separates the two.
    EXPECT_LT(firstTick, 400) << "a restart would have ticked at about 500 ms";

    timer.Stop();
    EXPECT_FALSE(timer.Enabled());
    clock.restart();
    // The handler records a new firstTick once ticks is back at 0, and the wait below would
    // otherwise end at once.
    ticks = 0;
    timer.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 1000));
    EXPECT_GE(firstTick, 290) << "a stopped timer starts a full interval";
}

// The message may name a file, whose name is shown as it is.
TEST_F(WindowTest, ErrorEscapingAHandlerIsReportedAsPlainTextAndTheProgramGoesOn) {
    ui::TForm1& form = Start();
    // The tags are the point: a label that guesses the format would take them as markup and hide
    // them from the user.
    const char* const message = R"(cannot load firmware file "/tmp/<b>new</b>.sv")";
    QString title;
    QString text;
    bool plain = false;
    OnNextModal<QMessageBox> report([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        // Qt gives the text label of a message box this object name. If it is not found, plain
        // stays false and the test fails.
        const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        plain = label != nullptr && ShownAsPlainText(*label);
        box.accept();
    });
    bool after = false;
    // The throw happens inside the event loop, as in a real handler, so Reported() has to catch it
    // before it reaches Qt. The second timer shows that handlers still run afterwards.
    QTimer::singleShot(0, &form, ui::Reported([&] { throw std::runtime_error(message); }));
    QTimer::singleShot(50, &form, [&] { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }, 2000));
    EXPECT_TRUE(report.Seen());
    EXPECT_EQ(title, QStringLiteral("nr-fwupdate"));
    EXPECT_EQ(text, QString::fromUtf8(message));
    EXPECT_TRUE(plain);
}

// Qt's own dialogs speak Japanese whatever the locale; the file dialog shows its filter by name.
TEST_F(WindowTest, TheStandardDialogsAreJapanese) {
    ui::TForm1& form = Start();
    QStringList fileButtons;
    QString filter;
    QStringList filterPatterns;
    OnNextModal<QFileDialog> files([&](QFileDialog& dialog) {
        for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
            fileButtons << button->text();
        }
        // Qt's own file dialog has a child of this name; without it filter stays empty and the
        // comparison below fails.
        if (const auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            filter = types->currentText();
        }
        filterPatterns = dialog.nameFilters();
        dialog.reject();
    });
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.Seen(); }, 5000));
    EXPECT_TRUE(fileButtons.contains(QStringLiteral("開く(&O)")))
        << fileButtons.join(u'|').toStdString();
    EXPECT_TRUE(fileButtons.contains(QStringLiteral("キャンセル")));
    // The box shows the name without its patterns, while nameFilters() still returns them.
    EXPECT_EQ(filter, QStringLiteral("ファームファイル"));
    EXPECT_EQ(filterPatterns, QStringList{QStringLiteral("ファームファイル (*.sv *.s)")});

    QStringList reportButtons;
    OnNextModal<QMessageBox> report([&](QMessageBox& box) {
        for (const QAbstractButton* button : box.buttons()) {
            reportButtons << button->text();
        }
        box.accept();
    });
    QTimer::singleShot(0, &form, ui::Reported([] { throw std::runtime_error("x"); }));
    // Seen() alone may be true while the box is still open, so the wait also asks that no modal
    // widget is left.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return report.Seen() && !QApplication::activeModalWidget(); }, 5000));
    EXPECT_EQ(reportButtons, QStringList{QStringLiteral("OK")});
}

// Hiding the panel leaves its caption as it was, and the settings panel behind it stays visible.
TEST_F(WindowTest, OkButtonOnlyHidesTheMessage) {
    ui::TForm1& form = Start();
    form.Panel5->SetCaption(QStringLiteral("機器が繋がっていません"));
    form.Panel5->show();
    QTest::mouseClick(form.BitBtn4, Qt::LeftButton);
    EXPECT_FALSE(form.Panel5->isVisible());
    EXPECT_TRUE(form.Panel1->isVisible());
    EXPECT_EQ(form.Panel5->Caption(), QStringLiteral("機器が繋がっていません"));
}

} // namespace
} // namespace nr::testing
