// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mimeapplications.h"

#include <QProcess>

namespace {

// Runs xdg-mime as a child process and turns its trimmed output into an optional. A failed start,
// a timeout, a crash, a non-zero exit and a blank answer all come back as none, so callers cannot
// tell them apart.
constexpr int lookupTimeoutMs = 10'000;

} // namespace

namespace MimeApplications {

std::optional<QString> defaultApplication(const QString &mimeType)
{
    QProcess lookup;
    lookup.setProgram(QStringLiteral("xdg-mime"));
    lookup.setArguments({QStringLiteral("query"), QStringLiteral("default"), mimeType});
    lookup.setStandardInputFile(QProcess::nullDevice());
    lookup.start();
    if (!lookup.waitForFinished(lookupTimeoutMs)) {
        // waitForFinished() also returns false when the program could not start.
        lookup.kill();
        lookup.waitForFinished();
        return std::nullopt;
    }
    if (lookup.exitStatus() != QProcess::NormalExit || lookup.exitCode() != 0)
        return std::nullopt;
    const QString application = QString::fromUtf8(lookup.readAllStandardOutput()).trimmed();
    if (application.isEmpty())
        return std::nullopt;
    return application;
}

} // namespace MimeApplications
