// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startupreport.h"

#include "services/servicemanager.h"

#include <QEvent>
#include <QFile>
#include <QWidget>

namespace {

QString reportFile()
{
    return qEnvironmentVariable("CALVORA_STARTUP_REPORT");
}

void append(const char *line)
{
    QFile file(reportFile());
    if (file.open(QIODevice::Append))
        file.write(QByteArray(line) + '\n');
}

class FirstPaintFilter final : public QObject
{
public:
    FirstPaintFilter(QObject *parent, std::function<void()> then)
        : QObject(parent)
        , m_then(std::move(then))
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After this paint has been handled, so the frame is really drawn.
            QMetaObject::invokeMethod(
                this, [this] {
                    append("painted");
                    if (m_then)
                        m_then();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

namespace StartupReport {

bool requested()
{
    return !reportFile().isEmpty();
}

void watchFirstPaint(QWidget *window, std::function<void()> then)
{
    if (requested() && window)
        window->installEventFilter(new FirstPaintFilter(window, std::move(then)));
}

void watchServices(ServiceManager &services)
{
    if (!requested())
        return;
    auto *context = new QObject(&services);
    QObject::connect(&services, &ServiceManager::globalStateChanged, context,
                     [&services, context] {
                         if (services.globalState() == ServiceState::running) {
                             append("running");
                             context->deleteLater();
                         }
                     });
}

} // namespace StartupReport
