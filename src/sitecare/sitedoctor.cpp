// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitedoctor.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

bool exists(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + u'/' + name);
}

// A manifest that cannot be read, or is not valid UTF-8, requires nothing.
bool requiresLaravel(const QString &manifest)
{
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    return text.contains(QStringLiteral("laravel/framework"), Qt::CaseInsensitive);
}

} // namespace

SiteProjectType SiteDoctor::detectProjectType(const QString &folder)
{
    if (folder.isEmpty())
        return SiteProjectType::staticSite;
    if (exists(folder, QStringLiteral("artisan")))
        return SiteProjectType::laravel;
    if (requiresLaravel(folder + QStringLiteral("/composer.json")))
        return SiteProjectType::laravel;
    if (exists(folder, QStringLiteral("wp-settings.php"))
        || exists(folder, QStringLiteral("wp-config.php")))
        return SiteProjectType::wordpress;
    if (exists(folder, QStringLiteral("composer.json"))
        || exists(folder, QStringLiteral("index.php"))
        || exists(folder, QStringLiteral("public/index.php")))
        return SiteProjectType::php;
    return SiteProjectType::staticSite;
}
