// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up benchmark's anchor: a Qt window holding a label, which reports its first frame
// the way the application does (a line "painted" appended to the file CALVORA_STARTUP_REPORT
// names, once the first paint has been handled).
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>

namespace {

class FirstPaint final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [] {
                    QFile file(qEnvironmentVariable("CALVORA_STARTUP_REPORT"));
                    if (file.open(QIODevice::Append))
                        file.write("painted\n");
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Trivial"));
    window.setWindowTitle(QStringLiteral("Trivial"));
    // The size of the application's main window, so that both draw as much.
    window.resize(980, 640);
    FirstPaint report;
    window.installEventFilter(&report);
    window.show();
    return app.exec();
}
