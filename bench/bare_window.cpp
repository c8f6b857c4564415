// A bare Qt window of the tool's client size, 320 x 250: the reference for the tool's start-up
// time and memory. It prints first_paint_ns, the monotonic clock at its first paint, then
// peak_rss_kb once that paint is done, and exits.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <sys/resource.h>
#include <time.h>

#include <iostream>

namespace {

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (painted_) {
            return;
        }
        painted_ = true;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::cout << "first_paint_ns "
                  << static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec << '\n';
        // Ends once this paint is done.
        QTimer::singleShot(0, [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            std::cout << "peak_rss_kb " << usage.ru_maxrss << std::endl;
            QCoreApplication::exit(0);
        });
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    BareWindow window;
    window.setFixedSize(320, 250);
    window.show();
    return QApplication::exec();
}
