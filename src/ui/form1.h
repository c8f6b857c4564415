#pragma once

#include "comm/comm.h"
#include "firmware/image_file.h"
#include "firmware/line_store.h"
#include "ui/gauge.h"
#include "ui/panel.h"
#include "ui/window_timer.h"
#include "update/event_wait.h"
#include "update/patience.h"
#include "update/recording_view.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace nr::ui {

// The main window: the settings screen, the transfer screen and the two overlays, laid over
// each other in a fixed 320 x 250 client area. Controls keep the names the device's
// documentation uses for them.
class TForm1 : public QWidget, private update::UpdateView {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Processes window messages (painting, timers, input, notifications) until more than ms
    // milliseconds have passed, sleeping while there is nothing to do.
    void Delay(int ms) override;

    // The version text of the loaded image ("NR-6174 Ver  1.02"); empty until a version stamp
    // has been found.
    const update::ShiftJisText& FileVersion() const { return fileVersion_; }
    const firmware::LineStore& LineStore() const { return richEdit1_; }
    const update::UpdateSession& Session() const { return session_; }
    // How long a close held for a transfer waits for LOADER and for PROGRAM before it gives the
    // device up (kLoaderPatience, kProgramPatience); for tests, which cannot wait minutes.
    void SetTransferPatience(std::chrono::milliseconds loader, std::chrono::milliseconds program);

    // Settings screen.
    TPanel* Panel1;
    QGroupBox* GroupBox2;
    QLabel* Label5;
    QPushButton* BitBtn3;
    QPlainTextEdit* Memo1;
    QLabel* Label3;
    QLineEdit* MaskEdit1;
    QGroupBox* GroupBox1;
    QLabel* Label2;
    QComboBox* ComboBox2;
    QLabel* Label13;
    QComboBox* ComboBox1;
    QPushButton* BitBtn1;
    // Transfer screen.
    TPanel* Panel2;
    TPanel* Panel4;
    QLabel* Label4;
    QLabel* Label8;
    QLabel* Label7;
    QLabel* Label9;
    QLabel* Label12;
    TPanel* Panel3;
    QLabel* Label6;
    TGauge* Gauge1;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label1;
    QPushButton* BitBtn2;
    // Overlays.
    TPanel* Panel5;
    QPushButton* BitBtn4;
    TPanel* Panel6;
    // Timers.
    WindowTimer* Timer1;
    WindowTimer* Timer2;
    WindowTimer* Timer3;
    // The serial port to the device: no handshake, everything else at its defaults.
    comm::TComm* Comm1;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A close asked for while a handler runs (one that waits in Delay) takes effect once that
    // handler has finished, and one asked for from the transfer button's press on takes effect
    // once the transfer's outcome is shown (programmed, or the report of its failure): the
    // device gets the whole image. Only a device that stays silent past the patience of the
    // phase under way (LOADER, PROGRAM) is given up. The port is closed before the window goes.
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's description (form1_layout.cpp): creates every control and component at its
    // place with its texts and settings, and connects nothing.
    void CreateControls();
    void CreateSettingsScreen();
    void CreateTransferScreen();
    void CreateOverlays();
    void CreateComponents();
    void SetTabOrder();

    // What every control, timer and port notification does: the one list of the window's
    // handlers and the update's, each connected through Handled.
    void ConnectHandlers();
    // Connects a signal of sender to handler, run through Handled; the only way the window
    // connects a handler, used by ConnectHandlers alone.
    template <typename Sender, typename Signal, typename Handler>
    void On(Sender* sender, Signal signal, Handler handler);
    // Every handler of the window runs through this: what it lets escape goes to the standard
    // error report, and a close asked for meanwhile waits until it has finished.
    template <typename Handler> auto Handled(Handler handler);

    // Event handlers.
    void FormCreate();
    void Timer3Timer();
    void BitBtn3Click();
    // The connect button: a check with what the boxes hold.
    void BitBtn1Click();
    void BitBtn2Click();
    // The speed search's step and the answer watchdog.
    void Timer1Timer();
    void Timer2Timer();
    // The port's notifications: bytes from the device, the line gone.
    void Comm1CommReceive(comm::TComm* Sender, std::uint16_t Size);
    void Comm1LineFailed(comm::TComm* Sender, int Error);
    void BitBtn4Click();
    void MaskEdit1Change();

    // The password box's text as the device takes it.
    update::ShiftJisText PasswordBoxText() const;

    // What the update shows on the window.
    void ShowCheckStarted(const update::ShiftJisText& fileVersion,
                          const update::UpdateSettings&) override;
    // The speed box as it reads after the wait: the user may have chosen another rate during it.
    std::optional<std::int32_t> SpeedAfterWait(const update::UpdateSettings&) const override;
    // The window shows neither the port's device, nor the rate found, nor LOADER.
    void ShowPortOpened(const std::string&) override {}
    void ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) override;
    // The window shows it as a port that cannot be opened.
    void ShowCheckWriteFailed(int) override { ShowOpenFailure(std::nullopt); }
    void ShowNotConnected() override;
    // As the watchdog leaves the overlay: the user can dismiss it and check again.
    void ShowCheckLineFailed() override { ShowNotConnected(); }
    void SetWrongPasswordMessage() override;
    // The speed box shows the rate, for the next check.
    void KeepSpeed(std::int32_t baud) override;
    void ShowSpeedFound(std::int32_t) override {}
    void ShowConnected(const update::ShiftJisText& deviceVersion) override;
    void ShowTransferRequested() override;
    void ShowLoaderReady() override {}
    void ShowUploadStarted(int lineCount) override;
    void ShowUploadProgress(const update::UploadProgress& progress) override;
    void ShowAllLinesWritten() override;
    // The window never stops an update and sets no time limit: a close held meanwhile gives the
    // device up instead (EnterTransferPhase).
    void ShowGivenUp(const update::GivenUp&) override {}
    void StartTimeLimit(std::chrono::milliseconds) override {}
    void StopTimeLimit() override {}
    void KeepPainting() override;
    void ShowFinished() override;
    void StartSpeedSearch() override { Timer1->Start(); }
    void StopSpeedSearch() override { Timer1->Stop(); }
    void StartWatchdog() override { Timer2->Start(); }
    void StopWatchdog() override { Timer2->Stop(); }
    // A phase of the transfer begins: the device is waited for this long at most while a close
    // is held, or without a limit (the upload, whose writes give up by themselves).
    void EnterTransferPhase(std::optional<std::chrono::milliseconds> patience);
    // Starts the wait after which a held close gives the device up, if the phase has a limit.
    void WaitToClose();
    // Shows a message in the overlay: its caption, the caption's colour, OK enabled or not.
    void SetMessage(const QString& caption, const QColor& color, bool okEnabled);

    // The image file the user chooses, or nothing when the dialog is cancelled.
    std::optional<std::filesystem::path> OpenDialog1Execute();
    // The image that load() put into the line store. An image refused for what it holds leaves
    // nothing behind: the store, the version and the connect button are cleared, the file
    // overlay asks for another file, and the refusal goes on to the error report.
    template <typename Load> firmware::ImageFile Loaded(Load load);
    // The file overlay asks for an image file, with the file button.
    void AskForFile();
    // Shows the version stamp found in the image just loaded, if it has one.
    void Romck(const firmware::ImageFile& loaded);

    // Whether the image loaded has a version stamp, the one thing the connect button waits for
    // besides a password.
    bool HasImageVersion() const { return !fileVersion_.Bytes().empty(); }

    firmware::LineStore richEdit1_;
    // The stamp of the image loaded, shown in Label5; empty while no stamped image is loaded.
    update::ShiftJisText fileVersion_;
    // Whether the transfer has finished: the transfer button then closes the window.
    bool finished_ = false;
    // The update talks to the window through this, which records every check and update.
    update::RecordingView recorder_;
    update::UpdateSession session_;
    // The window's messages processed while a handler works (the upload): painting and timers,
    // no input.
    update::EventThrottle painting_{QEventLoop::ExcludeUserInputEvents};
    // Handlers running right now (Delay and the upload let others run inside them), whether a
    // transfer has been asked for and has yet to end, and whether a close waits for them.
    int handlersRunning_ = 0;
    bool transferUnderway_ = false;
    bool closeRequested_ = false;
    // The transfer's phase: its patience, since when it runs, and the wait of a held close.
    std::chrono::milliseconds loaderPatience_ = update::kLoaderPatience;
    std::chrono::milliseconds programPatience_ = update::kProgramPatience;
    std::optional<std::chrono::milliseconds> phasePatience_;
    QElapsedTimer phaseClock_;
    QTimer closeWait_;
};

} // namespace nr::ui
