// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox, the dumps console, the request inspector and the webhook window, as tool
// sections and as windows of their own.
#include "app/extensions/extensions.h"
#include "app/shellextensions.h"
#include "app/startupreport.h"
#include "capture/dumps/dumpserver.h"
#include "capture/inspector/requestinspector.h"
#include "capture/mail/mailstore.h"
#include "capture/views/dumpsview.h"
#include "capture/views/mailboxview.h"
#include "capture/views/mailwebengineloader.h"
#include "capture/views/requestinspectorview.h"
#include "capture/views/webhookreceiverview.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "platform/desktop.h"
#include "sites/sitemanager.h"
#include "ui/searchfield.h"

namespace {

// Builds the four capture views and registers each one twice with the shell, as a window with an
// id and as a section of the main window. Every call of a builder makes a new view over the shared
// stores, so a window and a section open together are separate widgets showing the same data. Only
// the windows go through withToasts(), because the main window shows the toasts for its sections.
QWidget *mailbox()
{
    auto *view = new MailboxView(MailStore::shared(), ConfigStore::shared(), Desktop::shared(),
                                 MailWebEngineLoader::factory());
    // The field is looked up by its object name. If the view has no such child, only the start-up
    // report's watch is skipped and the mailbox works as usual.
    if (auto *search = view->findChild<SearchField *>(QStringLiteral("searchField")))
        StartupReport::watchMailboxSearch(search->lineEdit());
    return view;
}

QWidget *dumps()
{
    return new DumpsView({DumpServer::shared(), SiteManager::shared(), ConfigStore::shared(),
                          ErrorPresenter::shared(), Desktop::shared()});
}

QWidget *inspector()
{
    return new RequestInspectorView(RequestInspector::shared(), SiteManager::shared(),
                                    ConfigStore::shared());
}

QWidget *webhooks()
{
    return new WebhookReceiverView(WebhookReceiver::shared());
}

} // namespace

void Extensions::addCapture(ShellExtensions &shell)
{
    // The builder is handed over as a function and not called here, so registering a window makes
    // no view by itself.
    shell.addWindow({QStringLiteral("mailbox"), QStringLiteral("Mailbox"), QSize(900, 600),
                     withToasts(mailbox)});
    shell.addWindow(
        {QStringLiteral("dumps"), QStringLiteral("Dumps"), QSize(900, 550), withToasts(dumps)});
    shell.addWindow({QStringLiteral("inspector"), QStringLiteral("Request Inspector"),
                     QSize(900, 520), withToasts(inspector)});
    shell.addWindow({QStringLiteral("webhooks"), QStringLiteral("Webhooks"), QSize(800, 500),
                     withToasts(webhooks)});
    // The lambda only adapts the signature: the shell passes the main view, which these builders
    // do not need.
    shell.addPane(AppSection::mailbox, [](MainUnifiedView &) { return mailbox(); });
    shell.addPane(AppSection::dumps, [](MainUnifiedView &) { return dumps(); });
    shell.addPane(AppSection::inspector, [](MainUnifiedView &) { return inspector(); });
    shell.addPane(AppSection::webhooks, [](MainUnifiedView &) { return webhooks(); });
}
