// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop.h"
#include "platform/mimeapplications.h"

#include <QList>
#include <QString>
#include <QUrl>

// A desktop that only writes down what it was asked to open or show.
class RecordingDesktop final : public Desktop
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    bool revealInFileManager(const QString &path) override
    {
        revealed << path;
        return true;
    }
    std::optional<QString> findApplication(const QString &) const override { return {}; }
    std::optional<QString> findExecutable(const QString &) const override { return {}; }
    bool launchDetached(const QString &, const QStringList &) override { return false; }
    // Handlers as the user's XDG folders register them.
    std::optional<QString> defaultHandler(const QString &scheme) const override
    {
        return MimeApplications::defaultApplication(QStringLiteral("x-scheme-handler/") + scheme);
    }

    QList<QUrl> opened;
    QStringList revealed;
};
