// Every control, timer and port notification of the window reaches its handler through the
// window's report.

#include "support/window_test.h"

#include "comm/comm_errors.h"
#include "ui/window_timer.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace nr::testing {
namespace {

// How many handlers a signal of object is connected to. QObject keeps the count to itself
// (protected); a member pointer named through a subclass reads it all the same.
struct ReceiverCount : QObject {
    using QObject::receivers;
};
int ReceiversOf(const QObject& object, const char* signal) {
    return (object.*&ReceiverCount::receivers)(signal);
}

TEST_F(WindowTest, EveryButtonTimerAndTheBoxHasOneHandler) {
    ui::TForm1& form = Start();
    const QList<QAbstractButton*> buttons = form.findChildren<QAbstractButton*>();
    EXPECT_EQ(buttons.size(), 4);
    for (const QAbstractButton* button : buttons) {
        EXPECT_EQ(ReceiversOf(*button, SIGNAL(clicked(bool))), 1) << button->text().toStdString();
    }
    const QList<ui::WindowTimer*> timers = form.findChildren<ui::WindowTimer*>();
    EXPECT_EQ(timers.size(), 3);
    for (const ui::WindowTimer* timer : timers) {
        EXPECT_EQ(ReceiversOf(*timer, SIGNAL(Timeout())), 1) << timer->Interval() << " ms";
    }
    EXPECT_EQ(ReceiversOf(*form.MaskEdit1, SIGNAL(textChanged(QString))), 1);
    EXPECT_TRUE(form.Comm1->OnCommReceive);
}

struct FailingHandler {
    const char* name;
    // Runs the handler while the port is closed, which makes it fail.
    void (*trigger)(ui::TForm1& form);
};

void PrintTo(const FailingHandler& c, std::ostream* out) {
    *out << c.name;
}

class HandlerFailure : public WindowTest, public ::testing::WithParamInterface<FailingHandler> {};

// The failure is reported and the program goes on; a close asked for while the report is open
// waits until the handler has ended.
TEST_P(HandlerFailure, IsReportedAndDefersAClose) {
    ui::TForm1& form = Start();
    QString text;
    bool openDuringReport = true;
    OnNextModal<QMessageBox> report([&](QMessageBox& box) {
        text = box.text();
        form.close();
        openDuringReport = openDuringReport && form.isVisible();
        box.accept();
    });
    GetParam().trigger(form);
    EXPECT_TRUE(report.Seen());
    EXPECT_EQ(text, QString::fromUtf8(comm::kNotStartedMessage));
    EXPECT_TRUE(openDuringReport);
    EXPECT_FALSE(form.isVisible()) << "the close takes effect after the handler";
}

INSTANTIATE_TEST_SUITE_P(Window, HandlerFailure,
                         ::testing::Values(FailingHandler{"SpeedSearchStep",
                                                          [](ui::TForm1& form) {
                                                              emit form.Timer1->Timeout();
                                                          }},
                                           FailingHandler{"TransferButton",
                                                          [](ui::TForm1& form) {
                                                              form.BitBtn2->click();
                                                          }},
                                           FailingHandler{"ReceiveNotification",
                                                          [](ui::TForm1& form) {
                                                              form.Comm1->OnCommReceive(form.Comm1,
                                                                                        1);
                                                          }}),
                         [](const ::testing::TestParamInfo<FailingHandler>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace nr::testing
