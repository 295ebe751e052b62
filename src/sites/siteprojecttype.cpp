// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/siteprojecttype.h"

#include "core/projectfile.h"

#include <QFileInfo>

namespace {

// Larger manifests than this are no project file the detection should read.
constexpr qint64 maxManifestBytes = 4 * 1024 * 1024;

bool exists(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + u'/' + name);
}

// A manifest that cannot be read, is not valid UTF-8, or is no regular file of a sensible size
// (a FIFO would block the detection for ever) requires nothing.
bool requiresLaravel(const QString &manifest)
{
    const std::optional<QString> text = ProjectFile::readUtf8(manifest, maxManifestBytes);
    return text && text->contains(QStringLiteral("laravel/framework"), Qt::CaseInsensitive);
}

} // namespace

SiteProjectType detectSiteProjectType(const QString &folder)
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
