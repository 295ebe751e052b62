// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Reads what can still be read from a JSON object that a hand edit broke: a trailing comma, a
// missing quote or a stray character costs the members it touches, not the whole file.
namespace JsonRecovery {

struct Members
{
    QJsonObject object;
    // Names of members whose value could not be read (or "#<n>" for the n-th member when not
    // even its name could be).
    QStringList lost;
    // What the strict reader said about the text; empty when it read as JSON.
    QString parseError;
    // False when the text does not even begin as an object: nothing could be read.
    bool foundObject = true;
};

Members objectMembers(const QByteArray &bytes);

} // namespace JsonRecovery
