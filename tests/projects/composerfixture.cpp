// SPDX-License-Identifier: GPL-3.0-or-later
#include "composerfixture.h"

#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

using namespace Qt::StringLiterals;

// Builds an offline Composer setup on disk: four small package folders, and a Composer home whose
// configuration names them as the place to look. The files come first and the environment last, so
// a failed write returns false with neither variable touched.
bool ComposerFixture::install(const QString &folder)
{
    const QString packages = folder + u"/packages"_s;
    const QString home = folder + u"/composer-home"_s;
    const std::pair<QString, QByteArray> files[] = {
        {u"laravel/composer.json"_s,
         R"({"name": "laravel/laravel", "version": "11.0.0", "type": "project"})"},
        {u"laravel/artisan"_s, "<?php\n"},
        {u"laravel/public/index.php"_s, "<?php echo 'laravel';\n"},
        {u"symfony/composer.json"_s,
         R"({"name": "symfony/skeleton", "version": "7.0.0", "type": "project"})"},
        {u"symfony/bin/console"_s, "#!/usr/bin/env php\n"},
        {u"slim/composer.json"_s,
         R"({"name": "slim/slim-skeleton", "version": "4.0.0", "type": "project"})"},
        {u"slim/public/index.php"_s, "<?php\n"},
        {u"phpstan/composer.json"_s,
         R"({"name": "phpstan/phpstan", "version": "2.1.0", "bin": ["phpstan"]})"},
        {u"phpstan/phpstan"_s, "#!/usr/bin/env php\n<?php echo 'ok';\n"},
    };
    // Makes the parent folder first, as nested paths such as laravel/public/index.php need theirs
    // before the write.
    const auto writeFile = [](const QString &path, const QByteArray &content) {
        return QDir().mkpath(QFileInfo(path).path()) && TestFiles::write(path, content);
    };
    for (const auto &[path, content] : files)
        if (!writeFile(packages + u'/' + path, content))
            return false;
    const QString config = uR"({"repositories": [{"packagist.org": false}, {"type": "path",
 "url": "%1/*", "options": {"symlink": false}}]})"_s.arg(packages);
    if (!writeFile(home + u"/config.json"_s, config.toUtf8()))
        return false;
    qputenv("COMPOSER_HOME", home.toUtf8());
    qputenv("COMPOSER_CACHE_DIR", (folder + u"/composer-cache"_s).toUtf8());
    return true;
}
