// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonValue>

// Pretty-printed JSON in the layout scripts around the command line already
// parse: two-space indentation, " : " between a key and its value, and "/"
// written as "\/". Members come in key order; non-ASCII text stays UTF-8.
namespace PrettyJson {
QByteArray write(const QJsonValue &value);
} // namespace PrettyJson
