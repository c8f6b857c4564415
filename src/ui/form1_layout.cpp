// The window's description: every control and component of TForm1 with its place, size,
// texts and settings. What the controls do is connected in form1.cpp (ConnectHandlers).

#include "ui/form1.h"

#include "ui/widgets.h"
#include "ui/window_captions.h"
#include "update/captions.h"

#include <iterator>

namespace nr::ui {

namespace captions = update::captions;

// The constructor runs this before ConnectHandlers and FormCreate, which use the controls made
// here. The overlays come after both screens because Qt stacks a later sibling above earlier ones,
// and the tab order comes last because it needs existing controls.
void TForm1::CreateControls() {
    setWindowTitle(QString::fromUtf8(window_captions::kTitle));
    // CustomizeWindowHint drops the default title bar buttons, so only the hints listed here
    // apply.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont(kFontHeight));
    SetTextColor(this, Qt::black);
    CreateSettingsScreen();
    CreateTransferScreen();
    CreateOverlays();
    CreateComponents();
    SetTabOrder();
}

void TForm1::CreateSettingsScreen() {
    Panel1 = new TPanel(this, TPanel::Bevel::kNone);
    // FormCreate fixes the window to this panel's size, so a change here resizes the whole window.
    Panel1->setGeometry(0, 0, 320, 250);

    GroupBox2 = new QGroupBox(QString::fromUtf8(window_captions::kImageGroup), Panel1);
    GroupBox2->setGeometry(4, 0, 310, 34);
    Label5 = MakeLabel(GroupBox2, {8, 16, 180, 12}, QString(), AutoSize::kOff);
    BitBtn3 = MakeButton(GroupBox2, {272, 10, 28, 20}, QString());
    BitBtn3->setIcon(OpenFolderIcon());
    // The button stays hidden if the start-up image has a version stamp; otherwise AskForFile
    // shows it.
    BitBtn3->hide();

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(4, 40, 310, 97);
    // Without this, Tab would be typed into the text instead of moving the focus on.
    Memo1->setTabChangesFocus(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->document()->setDocumentMargin(1);
    QPalette memoColors = Memo1->palette();
    memoColors.setColor(QPalette::Base, Qt::black);
    memoColors.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(memoColors);
    Memo1->setPlainText(QString::fromUtf8(window_captions::kInstructions));

    Label3 = MakeLabel(Panel1, {8, 144, 54, 12}, QString::fromUtf8(window_captions::kPassword));
    MaskEdit1 = new QLineEdit(Panel1);
    MaskEdit1->setGeometry(72, 144, 112, 20);
    MaskEdit1->setEchoMode(QLineEdit::Password);
    // PasswordBoxText relies on this validator: text without a Shift-JIS form would reach the
    // check as an empty password.
    MaskEdit1->setValidator(new PasswordValidator(MaskEdit1));

    GroupBox1 = new QGroupBox(QString::fromUtf8(window_captions::kLineGroup), Panel1);
    GroupBox1->setGeometry(4, 170, 310, 44);
    Label2 = MakeLabel(GroupBox1, {8, 20, 48, 12}, QString::fromUtf8(window_captions::kSpeed));
    ComboBox2 = new QComboBox(GroupBox1);
    ComboBox2->setGeometry(64, 16, 89, 20);
    // An editable box accepts text outside its list, so KeepSpeed can show a rate such as 19200;
    // in a fixed list setCurrentText would ignore it.
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->addItems({QString::fromUtf8(window_captions::kAutoDetect), QStringLiteral("9600"),
                         QStringLiteral("38400"), QStringLiteral("57600")});
    ComboBox2->setCurrentText(QString::fromUtf8(window_captions::kAutoDetect));
    Label13 = MakeLabel(GroupBox1, {200, 20, 25, 12}, QString::fromUtf8(window_captions::kPort));
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setGeometry(232, 16, 65, 20);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // BitBtn1Click passes the box's text, not its index, to PortNumberOf.
    for (int port = 1; port <= 8; ++port) {
        ComboBox1->addItem(QStringLiteral("COM %1").arg(port));
    }
    ComboBox1->addItem(QString());
    ComboBox1->setCurrentText(QStringLiteral("COM 1"));

    BitBtn1 = MakeButton(Panel1, {120, 222, 80, 25}, QString::fromUtf8(window_captions::kCheck));
}

void TForm1::CreateTransferScreen() {
    Panel2 = new TPanel(this, TPanel::Bevel::kNone);
    // The panel waits to the right of the 320 pixel wide client area until ShowConnected moves it
    // to (0, 0) and hides Panel1.
    Panel2->setGeometry(384, 8, 320, 250);
    Panel2->hide();

    Panel4 = new TPanel(Panel2, TPanel::Bevel::kLowered);
    Panel4->setGeometry(4, 8, 309, 41);
    Label4 = MakeLabel(Panel4, {16, 4, 57, 12}, QString::fromUtf8(window_captions::kVersionBefore));
    // The version labels size themselves to their text: they reach to the panel's edge.
    Label8 = MakeLabel(Panel4, {80, 4, 225, 12}, QStringLiteral("Label8"));
    Label7 = MakeLabel(Panel4, {16, 24, 57, 12}, QString::fromUtf8(window_captions::kVersionAfter));
    // A placeholder, like Label8's: ShowCheckStarted and ShowConnected set the real versions
    // before this screen appears.
    Label9 = MakeLabel(Panel4, {80, 24, 225, 12}, QStringLiteral("Label9"));

    // This label must be created before Panel3, which covers it (y 112 lies within 52 to 201).
    // ShowFinished reveals it by hiding Panel3.
    Label12 = MakeLabel(Panel2, {56, 112, 133, 16}, QString::fromUtf8(captions::kFinished),
                        AutoSize::kOn, kLargeFontHeight);

    Panel3 = new TPanel(Panel2, TPanel::Bevel::kLowered);
    // ShowConnected repeats the position (4, 52), so change both together.
    Panel3->setGeometry(4, 52, 309, 149);
    Label6 = MakeLabel(Panel3, {34, 13, 230, 12}, QString::fromUtf8(window_captions::kTransferring),
                       AutoSize::kOff);
    Label6->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Gauge1 = new TGauge(Panel3);
    Gauge1->setGeometry(8, 37, 289, 28);
    Gauge1->SetProgress(50);
    Label10 =
        MakeLabel(Panel3, {64, 74, 184, 12}, QString::fromUtf8(window_captions::kKeepPowerOn));
    SetTextColor(Label10, kRed);
    Label11 = MakeLabel(Panel3, {64, 90, 176, 12}, QString::fromUtf8(window_captions::kNoReset));
    SetTextColor(Label11, kRed);
    Label1 = MakeLabel(Panel3, {24, 120, 267, 12}, QString::fromUtf8(window_captions::kWhenReady));

    // The parent is Panel2, not Panel3, so the button outlives the hiding of Panel3 in
    // ShowFinished and becomes the finish button.
    BitBtn2 = MakeButton(Panel2, {120, 222, 80, 25}, QString::fromUtf8(window_captions::kTransfer));
}

void TForm1::CreateOverlays() {
    Panel5 = new TPanel(this, TPanel::Bevel::kNone);
    // Parked below the client area; FormCreate moves it to (0, 0), where it covers the whole
    // window while shown.
    Panel5->setGeometry(4, 280, 320, 250);
    Panel5->setFont(WindowFont(kLargeFontHeight));
    BitBtn4 = MakeButton(Panel5, {120, 222, 80, 25}, QString::fromUtf8(window_captions::kOk));
    // Otherwise the button would inherit the panel's large font.
    BitBtn4->setFont(WindowFont(kFontHeight));

    Panel6 = new TPanel(this, TPanel::Bevel::kNone);
    // FormCreate moves this to (0, 40), where it spans y 40 to 218: the file button above and the
    // connect button at 222 stay uncovered.
    Panel6->setGeometry(528, 311, 329, 178);
    Panel6->setFont(WindowFont(kLargeFontHeight));
    Panel6->SetCaption(QString::fromUtf8(window_captions::kLoadingImage));
}

void TForm1::CreateComponents() {
    Timer1 = new WindowTimer(update::kSpeedSearchInterval, this);
    Timer2 = new WindowTimer(update::kWatchdogInterval, this);
    // FormCreate starts this timer and its handler stops it first, so the start-up image loads
    // once, from the event loop, after the constructor has finished.
    Timer3 = new WindowTimer(std::chrono::milliseconds(1), this);
    // Comm1 already exists here: the constructor's initializer list creates it.
    Comm1->SetFlowControls({});
}

void TForm1::SetTabOrder() {
    QWidget* const order[] = {BitBtn1, MaskEdit1, ComboBox1, ComboBox2, BitBtn3, Memo1};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // Each call puts one control right after its predecessor, so the pairs must be linked from
        // the front: BitBtn1 to MaskEdit1, then MaskEdit1 to ComboBox1, and so on to Memo1.
        setTabOrder(order[i - 1], order[i]);
    }
}

} // namespace nr::ui
