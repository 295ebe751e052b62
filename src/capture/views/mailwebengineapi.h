// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// What the windowed application asks of the module that holds the web engine. The engine's
// libraries are large and slow to map, so they are not linked into the application: the module
// is loaded when the first HTML mail is shown. Only this header is shared by both sides.

// One view of a mail document.
class MailWebEngineView
{
public:
    virtual ~MailWebEngineView() = default;
    // The widget to place; it belongs to the parent it was made with.
    virtual QWidget *widget() = 0;
    // Replaces the document shown. Remote images, style sheets and fonts load only when allowed.
    virtual void loadDocument(const QString &document, bool allowsRemoteContent) = 0;
};

class MailWebEngine
{
public:
    virtual ~MailWebEngine() = default;
    // A new view in `parent`; each clicked web link goes to `linkActivated` and is not followed.
    virtual MailWebEngineView *createView(QWidget *parent,
                                          std::function<void(const QUrl &)> linkActivated)
        = 0;
};

#define CalvoraMailWebEngine_iid "org.calvora.MailWebEngine/1"
Q_DECLARE_INTERFACE(MailWebEngine, CalvoraMailWebEngine_iid)
