// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/mailwebengineloader.h"

#include "capture/views/mailwebengineapi.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcMailWebEngine, "calvora.capture.webengine")

// QtGui's own, which it exports for the web engine without a public header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

const char moduleFile[] = "calvora-mailwebview.so";

// The document in the engine's view, or the reason there is none.
class EngineMailHtmlView final : public MailHtmlView
{
public:
    explicit EngineMailHtmlView(QWidget *parent)
        : MailHtmlView(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        QString error;
        if (MailWebEngine *engine = MailWebEngineLoader::engine(&error)) {
            m_view = engine->createView(
                this, [this](const QUrl &url) { Q_EMIT externalNavigationRequested(url); });
            layout->addWidget(m_view->widget());
            return;
        }
        auto *missing = new QLabel(
            QStringLiteral("The HTML view is not available (%1). Plain Text and HTML Source "
                           "still show the message.")
                .arg(error),
            this);
        missing->setObjectName(QStringLiteral("htmlViewMissing"));
        missing->setWordWrap(true);
        missing->setAlignment(Qt::AlignCenter);
        layout->addWidget(missing);
    }

protected:
    void loadDocument(const QString &document) override
    {
        if (m_view)
            m_view->loadDocument(document, documentKey() && documentKey()->allowsRemoteContent);
    }

private:
    MailWebEngineView *m_view = nullptr;
};

// The engine draws in a graphics context shared with the windows'. Qt makes that context with
// the application when asked to beforehand, which loads the graphics driver before the first
// window can be drawn; it is made here instead, when the first HTML mail is shown.
void shareGraphicsContexts()
{
    if (QOpenGLContext::globalShareContext() || !qGuiApp)
        return;
    auto *context = new QOpenGLContext(qGuiApp);
    if (!context->create()) {
        // The engine draws in software then.
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
    // As the engine's own late set-up does; Qt warns that the attribute comes late, but the
    // widgets that share the context read it when they are made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace

namespace MailWebEngineLoader {

void prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QStringList candidatePaths()
{
    QStringList paths;
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(moduleFile);
#ifdef CALVORA_MAILWEBVIEW_MODULE
    paths << QStringLiteral(CALVORA_MAILWEBVIEW_MODULE);
#endif
    return paths;
}

MailWebEngine *engine(QString *error)
{
    static MailWebEngine *loaded = nullptr;
    static QString failure;
    if (!loaded && failure.isEmpty()) {
        shareGraphicsContexts();
        QStringList reasons;
        for (const QString &path : candidatePaths()) {
            if (!QFileInfo::exists(path))
                continue;
            QPluginLoader loader(path);
            // The module stays loaded for the rest of the process.
            if (QObject *instance = loader.instance()) {
                loaded = qobject_cast<MailWebEngine *>(instance);
                if (loaded) {
                    qCInfo(lcMailWebEngine) << "loaded" << path;
                    break;
                }
            }
            reasons << loader.errorString();
        }
        if (!loaded) {
            failure = reasons.isEmpty()
                ? QStringLiteral("%1 was not found").arg(QLatin1StringView(moduleFile))
                : reasons.join(QStringLiteral("; "));
            qCWarning(lcMailWebEngine) << "no web engine:" << failure;
        }
    }
    if (error)
        *error = failure;
    return loaded;
}

MailHtmlViewFactory factory()
{
    return [](QWidget *parent) -> MailHtmlView * {
        return new EngineMailHtmlView(parent);
    };
}

} // namespace MailWebEngineLoader
