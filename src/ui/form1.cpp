#include "ui/form1.h"

#include "comm/open_cause.h"
#include "firmware/image_file.h"
#include "firmware/version.h"
#include "ui/application.h"
#include "ui/path_text.h"
#include "ui/widgets.h"
#include "ui/window_captions.h"
#include "update/captions.h"
#include "update/digits.h"
#include "update/event_wait.h"
#include "update/handled.h"
#include "update/shift_jis.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <cstdio>

namespace nr::ui {

namespace captions = update::captions;
using update::FromShiftJis;
using update::ToShiftJis;

template <typename Handler> auto TForm1::Handled(Handler handler) {
    return [this, handler] {
        ++handlersRunning_;
        Reported([this, &handler] {
            update::RunHandled(handler, [this](std::exception_ptr error) {
                // The check or update that this stops is recorded as ended so, and a transfer
                // that it stops has its outcome once the report has been read.
                recorder_.Failed(error);
                transferUnderway_ = false;
                std::rethrow_exception(error);
            });
        })();
        if (--handlersRunning_ == 0 && std::exchange(closeRequested_, false)) {
            close();
        }
    };
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Comm1(new comm::TComm(this)), recorder_(*this, "window"),
      session_(recorder_, *Comm1, richEdit1_, fileVersion_) {
    CreateControls();
    ConnectHandlers();
    FormCreate();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

template <typename Sender, typename Signal, typename Handler>
void TForm1::On(Sender* sender, Signal signal, Handler handler) {
    connect(sender, signal, this, Handled(std::move(handler)));
}

void TForm1::ConnectHandlers() {
    // Settings screen: the file button, the password box, the connect button.
    On(BitBtn3, &QPushButton::clicked, [this] { BitBtn3Click(); });
    On(MaskEdit1, &QLineEdit::textChanged, [this] { MaskEdit1Change(); });
    On(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
    // Transfer screen: the transfer button, later the finish button.
    On(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });
    // Message overlay: its OK button.
    On(BitBtn4, &QPushButton::clicked, [this] { BitBtn4Click(); });
    // Timers: the speed search, the answer watchdog, the start-up.
    On(Timer1, &WindowTimer::Timeout, [this] { Timer1Timer(); });
    On(Timer2, &WindowTimer::Timeout, [this] { Timer2Timer(); });
    On(Timer3, &WindowTimer::Timeout, [this] { Timer3Timer(); });
    // A held close that has waited long enough for a silent device: the close goes ahead as
    // this handler ends.
    closeWait_.setSingleShot(true);
    On(&closeWait_, &QTimer::timeout, [this] { transferUnderway_ = false; });
    // The port: bytes from the device.
    Comm1->OnCommReceive = [this](comm::TComm* sender, std::uint16_t size) {
        Handled([&] { Comm1CommReceive(sender, size); })();
    };
    // The port: the line gone (an adapter unplugged, a hung-up line) while nothing was written.
    Comm1->OnLineFailed = [this](comm::TComm* sender, int error) {
        Handled([&] { Comm1LineFailed(sender, error); })();
    };
    // The port hands what still escapes a handler of its own to the same report.
    Comm1->OnHandlerError = &Application::ReportException;
    // A device that holds the line may take seconds over the last bytes of a close.
    Comm1->OnCloseWait = [this] {
        KeepPainting();
    };
}

TForm1::~TForm1() {
    // The port closes as the window's parts go; nothing may run the event loop then.
    Comm1->OnCloseWait = nullptr;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Enter presses the first default button, in window order, that can take the focus.
    for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn4}) {
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (handlersRunning_ > 0 || transferUnderway_) {
        closeRequested_ = true;
        if (transferUnderway_) {
            WaitToClose();
        }
        event->ignore();
        return;
    }
    recorder_.Closed();
    // The bytes written go out while the window is still there and painting.
    Comm1->Disconnect();
    QWidget::closeEvent(event);
}

void TForm1::SetTransferPatience(std::chrono::milliseconds loader,
                                 std::chrono::milliseconds program) {
    loaderPatience_ = loader;
    programPatience_ = program;
}

void TForm1::EnterTransferPhase(std::optional<std::chrono::milliseconds> patience) {
    phasePatience_ = patience;
    phaseClock_.start();
    closeWait_.stop();
    if (closeRequested_) {
        WaitToClose();
    }
}

void TForm1::WaitToClose() {
    if (phasePatience_ && !closeWait_.isActive()) {
        const auto left = *phasePatience_ - std::chrono::milliseconds(phaseClock_.elapsed());
        closeWait_.start(std::max(left, std::chrono::milliseconds(0)));
    }
}

void TForm1::Delay(int ms) {
    update::WaitForEvents(ms);
}

void TForm1::FormCreate() {
    richEdit1_.Clear();
    Panel5->hide();
    Panel5->move(0, 0);
    Label6->setText(QString::fromUtf8(window_captions::kLoadingImage));
    Panel6->move(0, 40);
    setFixedSize(Panel1->size());
    Timer3->Start();
    BitBtn1->setEnabled(!MaskEdit1->text().isEmpty());
}

void TForm1::Timer3Timer() {
    Timer3->Stop();
    const firmware::ImageFile loaded =
        Loaded([this] { return firmware::LoadStartupImage(richEdit1_); });
    if (!loaded.path.empty()) {
        recorder_.SetImage(update::ImageFactsOf(loaded, richEdit1_.Count()));
    }
    Romck(loaded);
    if (HasImageVersion()) {
        Panel6->hide();
    }
    if (Panel6->isVisible()) {
        AskForFile();
    }
}

void TForm1::BitBtn3Click() {
    const std::optional<std::filesystem::path> chosen = OpenDialog1Execute();
    if (!chosen) {
        return;
    }
    Panel6->show();
    BitBtn3->hide();
    Panel6->SetCaption(QString::fromUtf8(window_captions::kLoadingImage));
    Delay(200);
    const firmware::ImageFile loaded =
        Loaded([this, &chosen] { return firmware::LoadChosenImage(*chosen, richEdit1_); });
    recorder_.SetImage(update::ImageFactsOf(loaded, richEdit1_.Count()));
    Romck(loaded);
    BitBtn3->show();
    if (HasImageVersion()) {
        Panel6->hide();
    }
}

void TForm1::BitBtn1Click() {
    session_.StartCheck({.comNumber = update::PortNumberOf(ComboBox1->currentText().toStdString()),
                         .password = PasswordBoxText(),
                         .loaderTimeout = loaderPatience_,
                         .programTimeout = programPatience_});
}

void TForm1::Timer1Timer() {
    session_.NextSearchRate();
}

void TForm1::Timer2Timer() {
    session_.NoAnswerInTime();
}

void TForm1::Comm1CommReceive(comm::TComm*, std::uint16_t Size) {
    session_.Receive(Size);
}

void TForm1::Comm1LineFailed(comm::TComm*, int Error) {
    session_.LineFailed(Error);
}

void TForm1::BitBtn2Click() {
    if (finished_) {
        close();
        return;
    }
    session_.RequestTransfer();
}

void TForm1::BitBtn4Click() {
    Panel5->hide();
}

void TForm1::MaskEdit1Change() {
    BitBtn1->setEnabled(!MaskEdit1->text().isEmpty() && HasImageVersion());
}

std::optional<std::filesystem::path> TForm1::OpenDialog1Execute() {
    QFileDialog dialog(this, QString::fromUtf8(window_captions::kDialogTitle));
    dialog.setNameFilter(QString::fromUtf8(window_captions::kImageFilter));
    dialog.setDefaultSuffix(QStringLiteral("sv"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The chosen name need not exist: a missing file fails when it is loaded.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly);
    // The filter is shown by its name; its patterns still apply.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return PathOfText(dialog.selectedFiles().constFirst());
}

template <typename Load> firmware::ImageFile TForm1::Loaded(Load load) {
    try {
        return load();
    } catch (const firmware::ImageRefused&) {
        // Nothing of a refused image may be sent, nor anything under its name.
        richEdit1_.Clear();
        fileVersion_ = update::ShiftJisText();
        Label5->clear();
        BitBtn1->setEnabled(false);
        recorder_.SetImage({});
        AskForFile();
        throw;
    }
}

void TForm1::AskForFile() {
    Panel6->show();
    Panel6->SetCaption(QString::fromUtf8(window_captions::kChooseImage));
    BitBtn3->show();
}

void TForm1::Romck(const firmware::ImageFile& loaded) {
    if (!loaded.version) {
        return;
    }
    fileVersion_ = update::ShiftJisText(std::string(firmware::kVersionPrefix) + *loaded.version);
    Label5->setText(FromShiftJis(fileVersion_));
    if (!MaskEdit1->text().isEmpty() && HasImageVersion()) {
        BitBtn1->setEnabled(true);
    }
}

update::ShiftJisText TForm1::PasswordBoxText() const {
    // The box takes only text that has a Shift-JIS form.
    return ToShiftJis(MaskEdit1->text()).value_or(update::ShiftJisText());
}

void TForm1::KeepSpeed(std::int32_t baud) {
    ComboBox2->setCurrentText(QString::number(baud));
}

void TForm1::SetMessage(const QString& caption, const QColor& color, bool okEnabled) {
    BitBtn4->setEnabled(okEnabled);
    Panel5->SetCaptionColor(color);
    Panel5->SetCaption(caption);
    Panel5->SetDetail(QString());
}

void TForm1::ShowCheckStarted(const update::ShiftJisText& fileVersion,
                              const update::UpdateSettings&) {
    SetMessage(QString::fromUtf8(captions::kChecking), Qt::black, false);
    Panel5->show();
    Label9->setText(FromShiftJis(fileVersion));
    BitBtn2->setEnabled(false);
}

std::optional<std::int32_t> TForm1::SpeedAfterWait(const update::UpdateSettings&) const {
    return update::FixedSpeedOf(ComboBox2->currentText().toStdString());
}

void TForm1::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    SetMessage(QString::fromUtf8(captions::kCannotOpen), kRed, true);
    if (cause) {
        const std::string text = comm::OpenCause(*cause);
        Panel5->SetDetail(QString::fromStdString(text));
        std::fprintf(stderr, "%s: %s%s (errno %d)\n", Application::kProgramName,
                     captions::kCannotOpen, text.c_str(), cause->error);
    }
    Panel5->show();
}

void TForm1::ShowNotConnected() {
    SetMessage(QString::fromUtf8(captions::kNotConnected), kRed, true);
    Panel5->show();
}

void TForm1::SetWrongPasswordMessage() {
    SetMessage(QString::fromUtf8(captions::kWrongPassword), kRed, true);
}

void TForm1::ShowConnected(const update::ShiftJisText& deviceVersion) {
    Panel5->hide();
    BitBtn2->setEnabled(true);
    Label8->setText(FromShiftJis(deviceVersion));
    Panel3->move(4, 52);
    Panel3->show();
    Gauge1->SetProgress(0);
    Label6->setText(QString::fromUtf8(captions::kPressTransfer));
    Panel1->hide();
    Panel2->move(0, 0);
    Panel2->show();
}

void TForm1::ShowTransferRequested() {
    transferUnderway_ = true;
    EnterTransferPhase(session_.Settings().loaderTimeout);
    Label1->hide();
    BitBtn2->setEnabled(false);
}

void TForm1::ShowUploadStarted(int lineCount) {
    transferUnderway_ = true; // also an upload that the device starts again after a failure
    EnterTransferPhase(std::nullopt);
    Gauge1->SetProgress(0);
    Gauge1->SetMaxValue(lineCount);
    Label6->setText(QString::fromUtf8(window_captions::kTransferring));
    painting_.Restart();
}

void TForm1::ShowUploadProgress(const update::UploadProgress& progress) {
    // The gauge repaints itself alone, at once; nothing else runs meanwhile.
    Gauge1->SetProgress(progress.position);
}

void TForm1::ShowAllLinesWritten() {
    EnterTransferPhase(session_.Settings().programTimeout);
}

void TForm1::KeepPainting() {
    // The upload runs inside a notification and may take minutes at a low rate: the window
    // goes on painting, but takes no input and no other notification until it ends.
    painting_.Run();
}

void TForm1::ShowFinished() {
    transferUnderway_ = false;
    finished_ = true;
    closeWait_.stop();
    Panel3->hide();
    BitBtn2->setText(QString::fromUtf8(window_captions::kFinish));
    BitBtn2->setEnabled(true);
}

} // namespace nr::ui
