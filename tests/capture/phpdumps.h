// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

// PHP code dumping the way a project's code does: Symfony's VarDumper (which Laravel's dump() and
// dd() are), told by the settings a Laravel project's .env gives to send its dumps to a server.
namespace PhpDumps {

inline const QString php = QStringLiteral("/usr/bin/php8.2");
inline const QString varDumper
    = QStringLiteral("/usr/share/php/Symfony/Component/VarDumper/autoload.php");

// A script whose body starts on line 3.
inline QByteArray script(const QByteArray &body)
{
    return "<?php\nrequire '" + varDumper.toUtf8() + "';\n" + body;
}

inline QMap<QString, QString> settings(quint16 port)
{
    return {{QStringLiteral("VAR_DUMPER_FORMAT"), QStringLiteral("server")},
            {QStringLiteral("VAR_DUMPER_SERVER"),
             QStringLiteral("127.0.0.1:") + QString::number(port)}};
}

inline QProcessEnvironment environment(quint16 port)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> values = settings(port);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

} // namespace PhpDumps
