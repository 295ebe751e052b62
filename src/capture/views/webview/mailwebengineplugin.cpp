// SPDX-License-Identifier: GPL-3.0-or-later
// The module's entry: the engine the application loads when the first HTML mail is shown.
#include "capture/views/mailwebengineapi.h"
#include "capture/views/webview/mailwebengine.h"
#include "capture/views/webview/mailwebview.h"

#include <QObject>
#include <QtPlugin>

#include <unistd.h>

class MailWebEnginePlugin final : public QObject, public MailWebEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CalvoraMailWebEngine_iid)
    Q_INTERFACES(MailWebEngine)

public:
    MailWebEnginePlugin()
    {
        // Chromium refuses to start its sandbox as root; without it the engine would not start
        // at all. Scripts stay off and every request passes the gate either way.
        if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Before any engine object exists, which is all the engine asks.
        MailEngine::registerScheme();
    }

    MailWebEngineView *createView(QWidget *parent,
                                  std::function<void(const QUrl &)> linkActivated) override
    {
        auto *view = new MailWebView(parent);
        QObject::connect(view, &MailWebView::webLinkActivated, view, std::move(linkActivated));
        return view;
    }
};

#include "mailwebengineplugin.moc"
