// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/externalclients.h"

#include "core/errorpresenter.h"
#include "databases/databasemanager.h"
#include "platform/desktop.h"
#include "platform/mimeapplications.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace {

// Opens a local database service in a desktop application by handing the system a URL with the
// application's own scheme. The kind decides the application name, the button title and the URL;
// performAction checks that a handler is registered before it opens the URL, and reports each
// outcome through the presenter.
QString applicationName(DatabaseKind kind)
{
    return kind == DatabaseKind::postgresql ? u"Postico"_s : u"TablePlus"_s;
}

} // namespace

namespace ExternalClients {

QString actionTitle(DatabaseKind kind)
{
    return u"Open in "_s + applicationName(kind);
}

QUrl actionUrl(DatabaseKind kind, qint64 port)
{
    if (kind == DatabaseKind::postgresql)
        return QUrl(u"postico://127.0.0.1:"_s + QString::number(port)
                    + u"/postgres?user=postgres"_s);
    return QUrl(u"tableplus://?host=127.0.0.1&port="_s + QString::number(port) + u"&user=root"_s);
}

QCoro::Task<void> performAction(DatabaseKind kind, DatabaseManager &databases, Desktop &desktop,
                                ErrorPresenter &presenter)
{
    // The presenter and desktop references are used after the wait below, so both must outlive the
    // suspended coroutine.
    const QString title = actionTitle(kind);
    const QString application = applicationName(kind);
    const QUrl url = actionUrl(kind, databases.port(kind));
    const QString handler = u"x-scheme-handler/"_s + url.scheme();
    // The lookup runs on a pool thread to keep the caller's thread free, with its own copy of the
    // handler name.
    QFuture<std::optional<QString>> lookup
        = QtConcurrent::run([handler] { return MimeApplications::defaultApplication(handler); });
    const std::optional<QString> registered = co_await lookup;
    if (!registered) {
        presenter.showError(application + u" Not Found"_s,
                            u"Install "_s + application + u", then retry "_s + title + u'.');
        co_return;
    }
    // A registered handler does not guarantee the launch, so a refusal gets its own error.
    if (desktop.openUrl(url))
        presenter.showSuccess(title, u"Opened "_s + url.toString());
    else
        presenter.showError(u"Could Not Open "_s + title,
                            u"The system did not accept the "_s + url.scheme()
                                + u" URL. Verify that the required application is installed."_s);
}

} // namespace ExternalClients
