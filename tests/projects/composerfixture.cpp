// SPDX-License-Identifier: GPL-3.0-or-later
#include "composerfixture.h"

#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

bool ComposerFixture::install(const QString &folder)
{
    const auto writeFile = [](const QString &path, const QByteArray &content) {
        return QDir().mkpath(QFileInfo(path).path()) && TestFiles::write(path, content);
    };
    const QString packages = folder + u"/packages"_s;
    const QString laravel = packages + u"/laravel"_s;
    const QString symfony = packages + u"/symfony"_s;
    const QString slim = packages + u"/slim"_s;
    const QString phpstan = packages + u"/phpstan"_s;
    const QString home = folder + u"/composer-home"_s;
    const bool written =
        writeFile(laravel + u"/composer.json"_s,
                  "{\"name\": \"laravel/laravel\", \"version\": \"11.0.0\", \"type\": \"project\"}")
        && writeFile(laravel + u"/artisan"_s, "<?php\n")
        && writeFile(laravel + u"/public/index.php"_s, "<?php echo 'laravel';\n")
        && writeFile(symfony + u"/composer.json"_s,
                     "{\"name\": \"symfony/skeleton\", \"version\": \"7.0.0\", \"type\": "
                     "\"project\"}")
        && writeFile(symfony + u"/bin/console"_s, "#!/usr/bin/env php\n")
        && writeFile(slim + u"/composer.json"_s,
                     "{\"name\": \"slim/slim-skeleton\", \"version\": \"4.0.0\", \"type\": "
                     "\"project\"}")
        && writeFile(slim + u"/public/index.php"_s, "<?php\n")
        && writeFile(phpstan + u"/composer.json"_s,
                     "{\"name\": \"phpstan/phpstan\", \"version\": \"2.1.0\", \"bin\": "
                     "[\"phpstan\"]}")
        && writeFile(phpstan + u"/phpstan"_s, "#!/usr/bin/env php\n<?php echo 'ok';\n")
        && writeFile(home + u"/config.json"_s,
                     QStringLiteral("{\"repositories\": [{\"packagist.org\": false}, {\"type\": "
                                    "\"path\", \"url\": \"%1/*\", \"options\": {\"symlink\": "
                                    "false}}]}")
                         .arg(packages)
                         .toUtf8());
    if (!written)
        return false;
    qputenv("COMPOSER_HOME", home.toUtf8());
    qputenv("COMPOSER_CACHE_DIR", (folder + u"/composer-cache"_s).toUtf8());
    return true;
}
