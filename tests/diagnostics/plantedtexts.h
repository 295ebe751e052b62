// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Secrets planted in texts that reach a support bundle, written as the logs and programs that
// leak them write them: each secret must be gone, each kept part must still read as it was.
// Rows without secrets are lines that must stay readable.
struct Planted
{
    const char *name;
    QString text;
    QStringList secrets;
    QStringList kept;
};

// The user and host the rows name, to be passed to the redaction as the machine's own.
inline const QString plantedUser = QStringLiteral("bobbyprobe");
inline const QString plantedHost = QStringLiteral("probe-host.example");

const QList<Planted> &plantedTexts();
