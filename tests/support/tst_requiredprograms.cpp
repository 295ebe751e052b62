// SPDX-License-Identifier: GPL-3.0-or-later
// The programs the tests run, looked at once before any test starts: a machine set up without one
// learns every missing program and its package at once, instead of from a test that fails
// half-way for one of them.
#include "missingtools.h"
#include "testenvironment.h"

#include <QFileInfo>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstRequiredPrograms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyProgramIsInstalled();
};

void TstRequiredPrograms::everyProgramIsInstalled()
{
    const QList<RequiredProgram> programs = requiredPrograms();
    QVERIFY(!programs.isEmpty());
    QStringList missing;
    QStringList packages;
    for (const RequiredProgram &program : programs) {
        // A module a program loads (a PHP extension) or the code of a library a PHP script
        // loads need only be there.
        const QFileInfo file(program.path);
        if (file.isFile()
            && (file.isExecutable() || program.path.endsWith(u".so")
                || program.path.endsWith(u".php")))
            continue;
        missing.append(u"%1 (package %2)"_s.arg(program.path, program.package));
        if (!packages.contains(program.package))
            packages.append(program.package);
    }
    if (missing.isEmpty())
        return;
    const QString message = u"missing: %1. Install them with scripts/install-deps.sh, or: "
                            u"apt-get install %2"_s.arg(missing.join(u", "_s), packages.join(u' '));
    SKIP_OR_FAIL_MISSING_TOOL(qPrintable(message));
}

QTEST_GUILESS_MAIN(TstRequiredPrograms)
#include "tst_requiredprograms.moc"
