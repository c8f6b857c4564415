#include "ui/form1.h"

#include "comm/open_cause.h"
#include "firmware/scramble.h"
#include "firmware/startup_image.h"
#include "firmware/version.h"
#include "ui/application.h"
#include "ui/shift_jis.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QValidator>

#include <cstdio>

namespace nr::ui {

namespace {

constexpr int kFontHeight = 12;
constexpr int kLargeFontHeight = 16;
const QColor kRed(0xFF, 0x00, 0x00);

QFont WindowFont(int pixelHeight) {
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(pixelHeight);
    return font;
}

enum class AutoSize { On, Off };

// A label at its place; one that sizes itself is never narrower than its text.
QLabel* MakeLabel(QWidget* parent, const QRect& geometry, const QString& text,
                  AutoSize autoSize = AutoSize::On, int fontHeight = kFontHeight) {
    auto* label = new QLabel(text, parent);
    if (fontHeight != kFontHeight) {
        label->setFont(WindowFont(fontHeight));
    }
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Versions come from the device and from files: their text is shown as it is, never as
    // markup.
    label->setTextFormat(Qt::PlainText);
    if (autoSize == AutoSize::On) {
        label->resize(std::max(geometry.width(), label->sizeHint().width()), geometry.height());
    }
    return label;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QPushButton* MakeButton(QWidget* parent, const QRect& geometry, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    // A focused button takes Enter for itself.
    button->setAutoDefault(true);
    return button;
}

// An open yellow folder, 16 x 16; the disabled state is derived from it in grey.
QIcon OpenFolderIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QColor outline(0x80, 0x80, 0x00);
    painter.setPen(outline);
    painter.setBrush(QColor(0xFF, 0xFF, 0x00));
    painter.drawPolygon(QPolygon({{1, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 13}, {1, 13}}));
    painter.setBrush(QColor(0xFF, 0xE0, 0x40));
    painter.drawPolygon(QPolygon({{3, 7}, {15, 7}, {12, 13}, {1, 13}}));
    return QIcon(pixmap);
}

// At most 16 bytes of Shift-JIS text; characters without a Shift-JIS form are refused, and so
// are line breaks (a pasted text may hold them): the device ends a command at CR, so a
// password with one would split its request into other commands, an update request among them.
class PasswordValidator : public QValidator {
public:
    static constexpr std::size_t kMaxBytes = 16;
    using QValidator::QValidator;

    State validate(QString& input, int&) const override {
        if (input.contains(u'\r') || input.contains(u'\n')) {
            return Invalid;
        }
        const std::optional<std::string> bytes = ToShiftJis(input);
        return bytes && bytes->size() <= kMaxBytes ? Acceptable : Invalid;
    }
};

// The extension as the file name ends: from its last ".", or empty.
QString ExtensionOf(const std::filesystem::path& path) {
    const QString name = QString::fromStdString(path.filename().string());
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

} // namespace

template <typename Handler> auto TForm1::Handled(Handler handler) {
    return [this, handler] {
        ++handlersRunning_;
        Reported(handler)();
        if (--handlersRunning_ == 0 && std::exchange(closeRequested_, false)) {
            close();
        }
    };
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Comm1(new comm::TComm(this)),
      session_(*this, *Comm1, richEdit1_, fileVersion_) {
    setWindowTitle(QStringLiteral("ファームウェア更新Tool v1.2"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont(kFontHeight));
    SetTextColor(this, Qt::black);
    CreateSettingsScreen();
    CreateTransferScreen();
    CreateOverlays();
    CreateTimers();
    SetTabOrder();
    Comm1->SetFlowControls({});
    Comm1->OnCommReceive = [this](comm::TComm* sender, std::uint16_t size) {
        Handled([&] { session_.Comm1CommReceive(sender, size); })();
    };
    Comm1->OnHandlerError = &Application::ReportException;
    FormCreate();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TForm1::CreateSettingsScreen() {
    Panel1 = new TPanel(this, TPanel::Bevel::None);
    Panel1->setGeometry(0, 0, 320, 250);

    GroupBox2 = new QGroupBox(QStringLiteral("ファーム情報"), Panel1);
    GroupBox2->setGeometry(4, 0, 310, 34);
    Label5 = MakeLabel(GroupBox2, {8, 16, 180, 12}, QString(), AutoSize::Off);
    BitBtn3 = MakeButton(GroupBox2, {272, 10, 28, 20}, QString());
    BitBtn3->setIcon(OpenFolderIcon());
    BitBtn3->hide();
    connect(BitBtn3, &QPushButton::clicked, this, Handled([this] { BitBtn3Click(); }));

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(4, 40, 310, 97);
    Memo1->setTabChangesFocus(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->document()->setDocumentMargin(1);
    QPalette memoColors = Memo1->palette();
    memoColors.setColor(QPalette::Base, Qt::black);
    memoColors.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(memoColors);
    Memo1->setPlainText(QStringLiteral("　※ファームの書き換えを実行した場合\n"
                                       "  　 設定やスケジュールは初期化されます\n"
                                       "\n"
                                       "　1.DIP-SWを全てOFF(下)にします。\n"
                                       "　2.シリアルケーブル(クロス)を本体と接続します\n"
                                       "　3.接続ポートの通信設定を行います。　\n"
                                       "　4.準備ができましたら接続確認ボタンを押します。"));

    Label3 = MakeLabel(Panel1, {8, 144, 54, 12}, QStringLiteral("パスワード"));
    MaskEdit1 = new QLineEdit(Panel1);
    MaskEdit1->setGeometry(72, 144, 112, 20);
    MaskEdit1->setEchoMode(QLineEdit::Password);
    MaskEdit1->setValidator(new PasswordValidator(MaskEdit1));
    connect(MaskEdit1, &QLineEdit::textChanged, this, Handled([this] { MaskEdit1Change(); }));

    GroupBox1 = new QGroupBox(QStringLiteral("通信設定"), Panel1);
    GroupBox1->setGeometry(4, 170, 310, 44);
    Label2 = MakeLabel(GroupBox1, {8, 20, 48, 12}, QStringLiteral("通信速度"));
    ComboBox2 = new QComboBox(GroupBox1);
    ComboBox2->setGeometry(64, 16, 89, 20);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->addItems({QStringLiteral("自動検出"), QStringLiteral("9600"),
                         QStringLiteral("38400"), QStringLiteral("57600")});
    ComboBox2->setCurrentText(QStringLiteral("自動検出"));
    Label13 = MakeLabel(GroupBox1, {200, 20, 25, 12}, QStringLiteral("COM"));
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setGeometry(232, 16, 65, 20);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (int port = 1; port <= 8; ++port) {
        ComboBox1->addItem(QStringLiteral("COM %1").arg(port));
    }
    ComboBox1->addItem(QString());
    ComboBox1->setCurrentText(QStringLiteral("COM 1"));

    BitBtn1 = MakeButton(Panel1, {120, 222, 80, 25}, QStringLiteral("接続確認"));
    connect(BitBtn1, &QPushButton::clicked, this, Handled([this] { session_.BitBtn1Click(); }));
}

void TForm1::CreateTransferScreen() {
    Panel2 = new TPanel(this, TPanel::Bevel::None);
    Panel2->setGeometry(384, 8, 320, 250);
    Panel2->hide();

    Panel4 = new TPanel(Panel2, TPanel::Bevel::Lowered);
    Panel4->setGeometry(4, 8, 309, 41);
    Label4 = MakeLabel(Panel4, {16, 4, 57, 12}, QStringLiteral("書き換え前"));
    // The version labels size themselves to their text: they reach to the panel's edge.
    Label8 = MakeLabel(Panel4, {80, 4, 225, 12}, QStringLiteral("Label8"));
    Label7 = MakeLabel(Panel4, {16, 24, 57, 12}, QStringLiteral("書き換え後"));
    Label9 = MakeLabel(Panel4, {80, 24, 225, 12}, QStringLiteral("Label9"));

    Label12 = MakeLabel(Panel2, {56, 112, 133, 16}, QStringLiteral("転送が終了しました"),
                        AutoSize::On, kLargeFontHeight);

    Panel3 = new TPanel(Panel2, TPanel::Bevel::Lowered);
    Panel3->setGeometry(4, 52, 309, 149);
    Label6 =
        MakeLabel(Panel3, {34, 13, 230, 12}, QStringLiteral("ファームデータ転送中"), AutoSize::Off);
    Label6->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Gauge1 = new TGauge(Panel3);
    Gauge1->setGeometry(8, 37, 289, 28);
    Gauge1->SetProgress(50);
    Label10 =
        MakeLabel(Panel3, {64, 74, 184, 12}, QStringLiteral("ファーム転送中に機器の電源OFFや"));
    SetTextColor(Label10, kRed);
    Label11 =
        MakeLabel(Panel3, {64, 90, 176, 12}, QStringLiteral("リセット操作は行わないでください。"));
    SetTextColor(Label11, kRed);
    Label1 = MakeLabel(Panel3, {24, 120, 267, 12},
                       QStringLiteral("準備が出来ましたら転送開始ボタンを押してください。"));

    BitBtn2 = MakeButton(Panel2, {120, 222, 80, 25}, QStringLiteral("転送開始"));
    connect(BitBtn2, &QPushButton::clicked, this, Handled([this] { BitBtn2Click(); }));
}

void TForm1::CreateOverlays() {
    Panel5 = new TPanel(this, TPanel::Bevel::None);
    Panel5->setGeometry(4, 280, 320, 250);
    Panel5->setFont(WindowFont(kLargeFontHeight));
    BitBtn4 = MakeButton(Panel5, {120, 222, 80, 25}, QStringLiteral("OK"));
    BitBtn4->setFont(WindowFont(kFontHeight));
    connect(BitBtn4, &QPushButton::clicked, this, Handled([this] { BitBtn4Click(); }));

    Panel6 = new TPanel(this, TPanel::Bevel::None);
    Panel6->setGeometry(528, 311, 329, 178);
    Panel6->setFont(WindowFont(kLargeFontHeight));
    Panel6->SetCaption(QStringLiteral("ファイル読込中"));
}

void TForm1::CreateTimers() {
    Timer1 = new WindowTimer(2000, this);
    Timer2 = new WindowTimer(10000, this);
    Timer3 = new WindowTimer(1, this);
    connect(Timer3, &WindowTimer::Timeout, this, Handled([this] { Timer3Timer(); }));
    connect(Timer1, &WindowTimer::Timeout, this, Handled([this] { session_.Timer1Timer(); }));
    connect(Timer2, &WindowTimer::Timeout, this, Handled([this] { session_.Timer2Timer(); }));
}

void TForm1::SetTabOrder() {
    QWidget* const order[] = {BitBtn1, MaskEdit1, ComboBox1, ComboBox2, BitBtn3, Memo1};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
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
    if (handlersRunning_ > 0) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::Delay(int ms) {
    QElapsedTimer clock;
    clock.start();
    // The wake-up timer ends the wait for events when the time is up.
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.setTimerType(Qt::PreciseTimer);
    while (clock.elapsed() <= ms) {
        wakeUp.start(static_cast<int>(ms + 1 - clock.elapsed()));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void TForm1::FormCreate() {
    richEdit1_.Clear();
    Panel5->hide();
    Panel5->move(0, 0);
    Label6->setText(QStringLiteral("ファイル読込中"));
    Panel6->move(0, 40);
    setFixedSize(Panel1->size());
    sinceMessages_.start();
    Timer3->Start();
    BitBtn1->setEnabled(!MaskEdit1->text().isEmpty());
}

void TForm1::Timer3Timer() {
    Timer3->Stop();
    firmware::LoadStartupImage(richEdit1_);
    Romck();
    if (!Label5->text().isEmpty()) {
        Panel6->hide();
    }
    if (Panel6->isVisible()) {
        BitBtn3->show();
        Panel6->SetCaption(QStringLiteral("ファイルを指定してください。"));
    }
}

void TForm1::BitBtn3Click() {
    const std::optional<std::filesystem::path> chosen = OpenDialog1Execute();
    if (!chosen) {
        return;
    }
    Panel6->show();
    BitBtn3->hide();
    Panel6->SetCaption(QStringLiteral("ファイル読込中"));
    Delay(200);
    LoadImage(*chosen, ExtensionOf(*chosen).toUpper() == QStringLiteral(".SV"));
    Romck();
    BitBtn3->show();
    if (!Label5->text().isEmpty()) {
        Panel6->hide();
    }
}

void TForm1::BitBtn2Click() {
    if (BitBtn2->text() == QStringLiteral("終了")) {
        close();
        return;
    }
    session_.RequestTransfer();
}

void TForm1::BitBtn4Click() {
    Panel5->hide();
}

void TForm1::MaskEdit1Change() {
    BitBtn1->setEnabled(!MaskEdit1->text().isEmpty() && !Label5->text().isEmpty());
}

std::optional<std::filesystem::path> TForm1::OpenDialog1Execute() {
    QFileDialog dialog(this, QStringLiteral("ファームファイルの指定"));
    dialog.setNameFilter(QStringLiteral("ファームファイル (*.sv *.s)"));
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
    return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

void TForm1::LoadImage(const std::filesystem::path& path, bool scrambled) {
    richEdit1_.LoadFromFile(path);
    if (scrambled) {
        firmware::AnTextConv(richEdit1_);
    }
}

void TForm1::Romck() {
    const std::optional<std::string> version = firmware::FindStampedVersion(richEdit1_);
    if (!version) {
        return;
    }
    fileVersion_ = std::string(firmware::kVersionPrefix) + *version;
    Label5->setText(FromShiftJis(fileVersion_));
    if (!MaskEdit1->text().isEmpty() && !fileVersion_.empty()) {
        BitBtn1->setEnabled(true);
    }
}

std::string TForm1::PortBoxText() const {
    return ComboBox1->currentText().toStdString();
}

std::string TForm1::SpeedBoxText() const {
    return ComboBox2->currentText().toStdString();
}

std::string TForm1::PasswordBoxText() const {
    // The box takes only text that has a Shift-JIS form.
    return ToShiftJis(MaskEdit1->text()).value_or(std::string());
}

void TForm1::SetSpeedBoxText(const std::string& text) {
    ComboBox2->setCurrentText(QString::fromStdString(text));
}

void TForm1::SetMessage(const QString& caption, const QColor& color, bool okEnabled) {
    BitBtn4->setEnabled(okEnabled);
    Panel5->SetCaptionColor(color);
    Panel5->SetCaption(caption);
    Panel5->SetDetail(QString());
}

void TForm1::ShowCheckStarted(const std::string& fileVersion) {
    SetMessage(QStringLiteral("接続確認中"), Qt::black, false);
    Panel5->show();
    Label9->setText(FromShiftJis(fileVersion));
    BitBtn2->setEnabled(false);
}

void TForm1::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    SetMessage(QStringLiteral("COMポートが開けません。"), kRed, true);
    if (cause) {
        const std::string text = comm::OpenCause(*cause);
        Panel5->SetDetail(QString::fromStdString(text));
        std::fprintf(stderr, "%s: COMポートが開けません。%s (errno %d)\n",
                     Application::kProgramName, text.c_str(), cause->error);
    }
    Panel5->show();
}

void TForm1::ShowNotConnected() {
    SetMessage(QStringLiteral("機器が繋がっていません"), kRed, true);
    Panel5->show();
}

void TForm1::SetWrongPasswordMessage() {
    SetMessage(QStringLiteral("パスワードが違います"), kRed, true);
}

void TForm1::ShowConnected(const std::string& deviceVersion) {
    Panel5->hide();
    BitBtn2->setEnabled(true);
    Label8->setText(FromShiftJis(deviceVersion));
    Panel3->move(4, 52);
    Panel3->show();
    Gauge1->SetProgress(0);
    Label6->setText(QStringLiteral("[転送開始] を押してください"));
    Panel1->hide();
    Panel2->move(0, 0);
    Panel2->show();
}

void TForm1::ShowTransferRequested() {
    Label1->hide();
    BitBtn2->setEnabled(false);
}

void TForm1::ShowUploadStarted(int lineCount) {
    Gauge1->SetProgress(0);
    Gauge1->SetMaxValue(lineCount);
    Label6->setText(QStringLiteral("ファームデータ転送中"));
    sinceMessages_.start();
}

void TForm1::ShowUploadProgress(int position) {
    Gauge1->SetProgress(position);
}

void TForm1::KeepPainting() {
    // The upload runs inside a notification and may take minutes at a low rate: the window
    // goes on painting, but takes no input and no other notification until it ends.
    constexpr int kRepaintIntervalMs = 50;
    if (sinceMessages_.elapsed() >= kRepaintIntervalMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sinceMessages_.start();
    }
}

void TForm1::ShowFinished() {
    Panel3->hide();
    BitBtn2->setText(QStringLiteral("終了"));
    BitBtn2->setEnabled(true);
}

} // namespace nr::ui
