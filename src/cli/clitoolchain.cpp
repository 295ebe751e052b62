// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that put the application's PHP runtimes to work in a terminal.
#include "cli/calvoracli.h"

#include "cli/clioutput.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

// Picks a PHP runtime and either makes it the default or runs a program with it. useCommand()
// checks the requested version, points the php link in the store's binary folder at it and then
// records it as defaultPhpVersion. phpCommand(), composerCommand() and artisanCommand() read that
// default through defaultPhpBinary(), build the child's variables with toolEnvironment() and hand
// over to runInteractive(). The ConfigStore and BinaryManager singletons are the shared state, so
// a switch reaches these commands through the configuration, not through the links.
const QList<PhpVersion> &knownLinkVersions()
{
    static const QList<PhpVersion> versions
        = {PhpVersion(8, 5), PhpVersion(8, 4), PhpVersion(8, 3), PhpVersion(8, 2),
           PhpVersion(8, 1), PhpVersion(8, 0), PhpVersion(7, 4)};
    return versions;
}

// QFileInfo follows links, so a link to an executable file passes and a dangling one does not.
// isFile() is needed because folders usually carry the execute bit too.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Replaces the link or file at the path (never following a link) with a link to
// target. A folder there is left alone: nothing of ours is a folder by that name.
void relink(const QString &linkPath, const QString &target)
{
    const QFileInfo existing(linkPath);
    // isFile() looks at the link's target and is false for a dangling link, hence the separate
    // isSymLink() test. The old entry has to go first, since QFile::link() does not overwrite an
    // existing name.
    if (existing.isSymLink() || existing.isFile())
        QFile::remove(linkPath);
    QFile::link(target, linkPath);
}

QString defaultPhpBinary()
{
    return BinaryManager::shared().phpBinaryPath(ConfigStore::shared().config().defaultPhpVersion);
}

// The text as it would stand between double quotes in a shell start-up file.
QString shellQuoted(const QString &text)
{
    QString quoted;
    for (const QChar c : text) {
        // These four characters keep a special meaning inside double quotes, so a$b becomes a\$b.
        if (c == u'"' || c == u'\\' || c == u'$' || c == u'`')
            quoted += u'\\';
        quoted += c;
    }
    return quoted;
}

} // namespace

namespace CalvoraCLI {

QMap<QString, QString> toolEnvironment(const QString &phpBinaryPath)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> environment;
    for (const QString &key : system.keys())
        environment.insert(key, system.value(key));
    const QString phpFolder = QFileInfo(phpBinaryPath).path();
    // Replaces the PATH copied by the loop. The runtime's own folder comes first, so a child that
    // looks up a program by name searches there before the links folder and the inherited path.
    environment.insert(QStringLiteral("PATH"),
                       phpFolder + u':' + ConfigStore::shared().binaryDir() + u':'
                           + system.value(QStringLiteral("PATH")));
    return environment;
}

int useCommand(const std::optional<QString> &argument)
{
    const QString usage = QStringLiteral("Usage: calvora use <version> (e.g. calvora use 8.3)\n");
    if (!argument) {
        CliOutput::error(usage);
        return 1;
    }
    const std::optional<PhpVersion> version = PhpVersion::fromRequest(*argument);
    if (!version) {
        CliOutput::error(usage);
        return 1;
    }

    BinaryManager &binaries = BinaryManager::shared();
    const QString binary = binaries.phpBinaryPath(*version);
    // Checked before the links or the configuration are touched, so a version that is not on disk
    // leaves the current setup as it was.
    if (!isExecutableFile(binary)) {
        CliOutput::error(QStringLiteral("❌ PHP ") + version->toString()
                         + QStringLiteral(" is not installed on disk. Install PHP ")
                         + version->toString() + QStringLiteral(" first via Calvora App.\n"));
        return 1;
    }

    ConfigStore &store = ConfigStore::shared();
    const QString binaryDir = store.binaryDir();
    QDir().mkpath(binaryDir);
    const QString activeLink = binaryDir + QStringLiteral("/php");
    relink(activeLink, binary);
    refreshPhpVersionLinks();

    // A copy is edited and handed back through setConfig(), which keeps the other settings; save()
    // comes after it so that the new default is what gets written.
    AppConfig config = store.config();
    config.defaultPhpVersion = *version;
    store.setConfig(config);
    if (!store.save())
        FileLogger::shared().flush(); // the failure is in the debug log before we exit

    QString folder = binaryDir;
    const QString home = QDir::homePath();
    // The added slash keeps /home/u from matching /home/u2/bin. $HOME itself stays unescaped for
    // the shell to expand, while the rest is escaped: /home/u/a$b becomes $HOME/a\$b.
    if (folder.startsWith(home + u'/'))
        folder = QStringLiteral("$HOME") + shellQuoted(folder.mid(home.size()));
    else
        folder = shellQuoted(folder);
    CliOutput::print(QStringLiteral("✅ Switched active CLI PHP version to PHP ")
                     + version->toString() + u'!');
    CliOutput::print(QStringLiteral("💡 Active PHP binary: ") + binary);
    CliOutput::print(QStringLiteral("💡 Symlinked to: ") + activeLink);
    CliOutput::print(QStringLiteral(
        "Add this line to your ~/.bashrc or ~/.profile to prioritize Calvora PHP globally:"));
    CliOutput::print(QStringLiteral("   export PATH=\"$HOME/bin:") + folder
                     + QStringLiteral(":$PATH\""));
    return 0;
}

void refreshPhpVersionLinks()
{
    const QString binaryDir = ConfigStore::shared().binaryDir();
    QDir().mkpath(binaryDir);
    BinaryManager &binaries = BinaryManager::shared();
    for (const PhpVersion version : knownLinkVersions()) {
        const QString binary = binaries.phpBinaryPath(version);
        if (!isExecutableFile(binary))
            continue;
        // The dots are dropped for the link's name, so a version written 8.3 gets php83 beside the
        // plain php link.
        relink(binaryDir + QStringLiteral("/php") + version.toString().remove(u'.'), binary);
    }
}

int phpCommand(const QStringList &arguments)
{
    const QString located = defaultPhpBinary();
    const QString program = isExecutableFile(located) ? located : QStringLiteral("/usr/bin/php");
    const QString folderOf = located.isEmpty() ? program : located;
    return runInteractive(program, arguments, toolEnvironment(folderOf), QDir::currentPath());
}

int composerCommand(const QStringList &arguments)
{
    QString php = defaultPhpBinary();
    if (php.isEmpty())
        php = QStringLiteral("/usr/bin/php");
    const std::optional<QString> composer = BinaryManager::shared().composerPath();
    if (!composer) {
        CliOutput::error(QStringLiteral("❌ Composer could not be found on disk.\n"));
        return 1;
    }
    QMap<QString, QString> environment = toolEnvironment(php);
    environment.insert(QStringLiteral("COMPOSER_ALLOW_SUPERUSER"), QStringLiteral("1"));
    // A .phar is an archive that PHP has to run, so it becomes the interpreter's first argument,
    // ahead of the user's. Otherwise the file is started directly, with the runtime's folder
    // leading its PATH.
    if (composer->endsWith(QStringLiteral(".phar")))
        return runInteractive(php, QStringList {*composer} + arguments, environment,
                              QDir::currentPath());
    return runInteractive(*composer, arguments, environment, QDir::currentPath());
}

int artisanCommand(const QStringList &arguments)
{
    const QString folder = QDir::currentPath();
    const QString artisan = folder + QStringLiteral("/artisan");
    // Parent folders are not searched: the command has to be run from the folder that holds
    // artisan, which is also the child's working folder.
    if (!QFileInfo::exists(artisan)) {
        CliOutput::error(QStringLiteral("❌ 'artisan' file not found in current directory (")
                         + FileLogger::printable(folder) + QStringLiteral(").\n"));
        return 1;
    }
    QString php = defaultPhpBinary();
    if (php.isEmpty())
        php = QStringLiteral("/usr/bin/php");
    return runInteractive(php, QStringList {artisan} + arguments, toolEnvironment(php), folder);
}

} // namespace CalvoraCLI
