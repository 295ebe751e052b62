// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projecttemplate.h"

using namespace Qt::StringLiterals;

namespace {

ProjectTemplate entry(const QString &name, const QString &icon, const QString &framework,
                      const QString &description)
{
    ProjectTemplate item;
    item.id = QUuid::createUuid();
    item.name = name;
    item.icon = icon;
    item.framework = framework;
    item.description = description;
    return item;
}

QList<ProjectTemplate> build()
{
    QList<ProjectTemplate> list;

    ProjectTemplate laravel = entry(u"Laravel"_s, u"building.2.fill"_s, u"Laravel"_s,
                                    u"Full-stack PHP framework"_s);
    laravel.composerPackage = u"laravel/laravel"_s;
    laravel.requiredPaths = {u"artisan"_s, u"composer.json"_s, u"public/index.php"_s};
    list.append(laravel);

    ProjectTemplate symfony = entry(u"Symfony"_s, u"cube.fill"_s, u"Symfony"_s,
                                    u"Enterprise PHP framework"_s);
    symfony.composerPackage = u"symfony/skeleton"_s;
    symfony.requiredPaths = {u"bin/console"_s, u"composer.json"_s};
    list.append(symfony);

    ProjectTemplate wordpress = entry(u"WordPress"_s, u"w.circle.fill"_s, u"WordPress"_s,
                                      u"Official WordPress core"_s);
    wordpress.archiveURL = ProjectTemplate::defaultArchiveURL;
    wordpress.requiredPaths = {u"index.php"_s, u"wp-admin"_s, u"wp-includes"_s,
                               u"wp-settings.php"_s, u"wp-config-sample.php"_s};
    list.append(wordpress);

    ProjectTemplate slim = entry(u"Slim 4"_s, u"line.3.horizontal"_s, u"Slim"_s,
                                 u"Runnable Slim 4 skeleton"_s);
    slim.composerPackage = u"slim/slim-skeleton"_s;
    slim.requiredPaths = {u"composer.json"_s, u"public/index.php"_s, u"app/routes.php"_s};
    list.append(slim);

    ProjectTemplate blank =
        entry(u"Blank PHP"_s, u"doc.fill"_s, u"Custom PHP"_s, u"Clean PHP project"_s);
    blank.files = {
        {u"public/index.php"_s, u"<?php\n\necho 'Hello from Calvora!';\n"_s},
        {u"composer.json"_s,
         u"{\n    \"name\": \"app/blank\",\n    \"autoload\": {\"psr-4\": {\"App\\\\\": \"src/\"}}\n}\n"_s},
        {u"src/.gitkeep"_s, QString()},
        {u".env"_s, u"APP_ENV=local\nAPP_DEBUG=true\n"_s},
    };
    list.append(blank);

    ProjectTemplate phpstan = entry(u"PHPStan Setup"_s, u"sparkle.magnifyingglass"_s,
                                    u"Custom PHP"_s,
                                    u"Static analysis with a verified PHPStan install"_s);
    phpstan.files = {
        {u"composer.json"_s,
         u"{\n    \"name\": \"app/static\",\n    \"require-dev\": {\"phpstan/phpstan\": \"^2.1\"}\n}\n"_s},
        {u"phpstan.neon"_s,
         u"parameters:\n    level: 5\n    paths:\n        - src\n        - public\n"_s},
        {u"src/.gitkeep"_s, QString()},
        {u"public/.gitkeep"_s, QString()},
    };
    phpstan.requiredPaths = {u"composer.json"_s, u"phpstan.neon"_s, u"vendor/bin/phpstan"_s};
    phpstan.requiresComposerInstall = true;
    list.append(phpstan);

    ProjectTemplate api = entry(u"REST API"_s, u"arrow.left.arrow.right"_s, u"Custom PHP"_s,
                                u"REST API starter"_s);
    api.files = {
        {u"public/index.php"_s,
         u"<?php\n\nheader('Content-Type: application/json');\n\n$router = new class {\n    public "
         "function dispatch(string $method, string $uri): array {\n        $path = parse_url($uri, "
         "PHP_URL_PATH);\n        if ($path === '/') return ['message' => 'API Ready'];\n        "
         "if ($path === '/health') return ['status' => 'ok'];\n        return ['error' => 'Not "
         "Found'];\n    }\n};\n\necho json_encode($router->dispatch(\n    "
         "$_SERVER['REQUEST_METHOD'],\n    $_SERVER['REQUEST_URI']\n));"_s},
        {u"composer.json"_s,
         u"{\"name\": \"app/api\", \"autoload\": {\"psr-4\": {\"App\\\\\": \"src/\"}}}"_s},
        {u"src/.gitkeep"_s, QString()},
    };
    list.append(api);
    return list;
}

} // namespace

const QList<ProjectTemplate> &ProjectTemplate::all()
{
    static const QList<ProjectTemplate> templates = build();
    return templates;
}
