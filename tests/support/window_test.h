#pragma once

#include "drive/driving.h"
#include "support/temp_dir.h"
#include "ui/form1.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace nr::testing {

using drive::TypeText;

// Runs the window in a working folder of its own, as a user starts it from a folder that
// holds (or lacks) rom.s and rom.sv.
class WindowTest : public ::testing::Test {
protected:
    WindowTest() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder_.path());
    }
    ~WindowTest() override { std::filesystem::current_path(previous_); }

    // Creates and shows the window and lets its start-up timer run.
    ui::TForm1& Start() {
        form_ = std::make_unique<ui::TForm1>();
        form_->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->Timer3->Enabled(); }));
        return *form_;
    }

    TempDir folder_;
    std::unique_ptr<ui::TForm1> form_;

private:
    std::filesystem::path previous_;
};

// Acts on the next modal dialog of type Dialog once it is shown (the code under test blocks
// in it), and reports whether one was seen. A dialog can be found while it is still being
// shown, before its event loop runs, when closing it has no effect yet: the action is repeated
// until the dialog has gone.
template <class Dialog> class OnNextModal {
public:
    explicit OnNextModal(std::function<void(Dialog&)> act) : act_(std::move(act)) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (dialog != nullptr) {
                seen_ = true;
                act_(*dialog);
            } else if (seen_) {
                poll_.stop();
            }
        });
        poll_.start();
    }
    bool Seen() const { return seen_; }

private:
    std::function<void(Dialog&)> act_;
    QTimer poll_;
    bool seen_ = false;
};

// Whether the label shows its text as it is: plain text, or automatic text that Qt would not take
// for markup.
inline bool ShownAsPlainText(const QLabel& label) {
    return label.textFormat() == Qt::PlainText ||
           (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text()));
}

// Chooses the file in the dialog that the file button opens by typing its whole name into the
// dialog's name box and accepting it, as a user can for any file, also one that the dialog does
// not list (a FIFO, a broken link). (QFileDialog::selectFile leaves the name box alone once it
// has the focus, so a dialog activated before the first look would stay open.)
inline void ChooseFile(ui::TForm1& form, const std::filesystem::path& path) {
    OnNextModal<QFileDialog> choose([&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no name box";
            dialog.reject();
            return;
        }
        name->setText(QString::fromStdString(path.string()));
        static_cast<QDialog&>(dialog).accept();
    });
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    EXPECT_TRUE(choose.Seen());
}

} // namespace nr::testing
