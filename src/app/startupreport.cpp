// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startupreport.h"

#include "app/firstframe.h"
#include "capture/mail/mailstore.h"
#include "services/servicemanager.h"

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

} // namespace

namespace StartupReport {

bool requested()
{
    return !reportFile().isEmpty();
}

void watchFirstPaint(QWidget *window, std::function<void()> then)
{
    if (!requested())
        return;
    FirstFrame::whenDrawn(window, [then = std::move(then)] {
        append("painted");
        if (then)
            then();
    });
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

void watchMail(MailStore &store)
{
    if (!requested())
        return;
    auto *context = new QObject(&store);
    QObject::connect(&store, &MailStore::loadingChanged, context, [&store, context] {
        // Written after the views have listed the mail, which they do on the same signal.
        if (!store.isLoading()) {
            QMetaObject::invokeMethod(&store, [] { append("mail listed"); }, Qt::QueuedConnection);
            context->deleteLater();
        }
    });
}

} // namespace StartupReport
