// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QString>
#include <QStringList>

#include <optional>

// A project's PHP version pin: a small file in the project folder naming the
// version it wants. Several tools write such files; only the first one below is
// ours, the others are read so that existing projects keep their choice.
namespace PhpVersionPin {

// Relative to the project folder, in the order they are consulted.
const QStringList &fileNames();
// The file this application writes.
QString ownFileName();

// The version of the first pin file that reads as UTF-8 and as a pin (PhpVersion::fromPin). A
// pin file that is no regular file (or far too large for a pin) stops the search: `refusal` gets
// the reason, since serving the project with another version than it asks for would be wrong.
std::optional<PhpVersion> read(const QString &folder, QString *refusal = nullptr);

} // namespace PhpVersionPin
