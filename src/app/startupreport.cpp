// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startupreport.h"

#include "app/firstframe.h"
#include "capture/mail/mailstore.h"
#include "services/servicemanager.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace {

// Read from the environment at each call. An unset variable and an empty one both give an empty
// name, which requested() takes as no report.
QString reportFile()
{
    return qEnvironmentVariable("CALVORA_STARTUP_REPORT");
}

void append(const char *line)
{
    // Opened and closed for each line, so a line has left the buffer when append() returns and a
    // reader can see it at once. If the file can't be opened, the line is dropped and the start
    // goes on.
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
    // Without a report `then` is dropped and never called, so a normal start must not rely on it.
    if (!requested())
        return;
    FirstFrame::whenDrawn(window, [then = std::move(then)] {
        // Written before `then` runs, so the work started there does not delay the mark.
        append("painted");
        if (then)
            then();
    });
}

void watchServices(ServiceManager &services)
{
    if (!requested())
        return;
    // The connection hangs on this child object: deleting it after the first "running" ends the
    // watch, and it goes with the services otherwise. Only a change signal is looked at, so a
    // state that was already running at this call writes nothing by itself.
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

void watchMailboxSearch(QLineEdit *field)
{
    if (!requested() || !field)
        return;
    QObject::connect(field, &QLineEdit::textChanged, field, [](const QString &text) {
        // The joined bytes are a temporary that lives until the end of this statement, long enough
        // for append() to read them. A cleared field gives the prefix with nothing after it.
        append(QByteArray("mailbox search " + text.toUtf8()).constData());
    });
    // Where a click reaches the field, once its window is drawn with it.
    FirstFrame::whenDrawn(field->window(), [field = QPointer<QLineEdit>(field)] {
        // The field may be destroyed before its window is drawn; the guarded pointer is then null.
        if (!field)
            return;
        const QPoint middle = field->mapTo(field->window(), field->rect().center());
        // Qt's coordinates are independent of the scale: a middle of (300, 40) at a ratio of 1.5
        // is written as "450 60".
        const qreal ratio = field->devicePixelRatio();
        append(QByteArray("mailbox search at " + QByteArray::number(qRound(middle.x() * ratio))
                          + ' ' + QByteArray::number(qRound(middle.y() * ratio)))
                   .constData());
    });
}

} // namespace StartupReport
