// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/clioutput.h"

#include "core/filelogger.h"

#include <cstdio>

namespace CliOutput {

void print(const QString &text)
{
    // An empty text still prints a blank line, so listCommand skips the call when it has no sites.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // A child started next writes to the same descriptor: what we printed goes first.
    std::fflush(stdout);
}

void error(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The explicit length writes the whole text, even past an embedded null character.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void ignored(const QStringList &arguments)
{
    // Without this return, an empty list would print "Ignored arguments ."
    if (arguments.isEmpty())
        return;
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << u'\'' + FileLogger::printable(argument) + u'\'';
    // For a and b this gives "Ignored arguments 'a', 'b'."; the newline is added here because
    // error() appends none.
    error((arguments.size() == 1 ? QStringLiteral("Ignored argument ")
                                 : QStringLiteral("Ignored arguments "))
          + quoted.join(QStringLiteral(", ")) + QStringLiteral(".\n"));
}

} // namespace CliOutput
