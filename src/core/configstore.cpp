// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/configstore.h"

#include "core/filelogger.h"
#include "core/mainthread.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Keeps the settings record in memory and moves it to and from the settings file. Construction
// settles the folder name and then loads; a file that does not parse is recovered as far as
// possible, and m_mustKeepAside stays set until its original bytes are kept elsewhere. setConfig()
// changes only memory and signals, so a change reaches the disk only when save() follows. The
// write after a recovery and the one in save() share writeConfigFile(), and both come after the
// step that keeps the old file.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

ConfigStore::ConfigStore(const QString &base, QObject *parent)
    : QObject(parent)
{
    const QString legacy = base + QStringLiteral("/Pelo-KV");
    const QString current = base + QStringLiteral("/Calvora");
    // The rename happens only while the new folder is absent; when both exist, the old one is left
    // alone and not read.
    if (QFileInfo::exists(legacy) && !QFileInfo::exists(current))
        QDir().rename(legacy, current); // a failed rename leaves the current name in use
    m_appSupportDir = current;
    // Must follow the folder assignment, because configPath() is built from it.
    load();
}

void ConfigStore::load()
{
    QFile file(configPath());
    // A missing file is a normal first start: defaults stay and no problem is reported.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Nothing is copied or written at this point. The flag leaves that to save(), which may
        // move the file when it cannot be copied.
        m_loadProblem = LoadProblem {
            {}, QStringLiteral("it cannot be read: ") + file.errorString(), {}, true, {}};
        m_mustKeepAside = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // A file of only whitespace counts as missing, so a later save() replaces it without a copy.
    if (bytes.trimmed().isEmpty())
        return; // nothing to lose
    if (const std::optional<AppConfig> loaded = AppConfig::fromJsonBytes(bytes)) {
        m_config = *loaded;
        return;
    }
    // One mistake must not cost the linked sites, the ports and the other settings: keep what
    // reads, and the file as it was for whoever wants to repair it by hand.
    const AppConfig::Recovery recovery = AppConfig::recoverFromJsonBytes(bytes);
    m_config = recovery.config;
    // Set before keepFileAside(), which fills in the empty first field, keptAs, once a copy
    // exists.
    m_loadProblem = LoadProblem {
        {}, recovery.reason, recovery.defaulted, recovery.unreadableText, recovery.notes};
    // keepFileAside() clears this on success. If the copy fails, the flag stays, the recovered
    // settings are not written, and save() tries again.
    m_mustKeepAside = true;
    // Written back at once, so that the next start reads the recovered settings instead of
    // warning again about a file that has a copy already.
    if (keepFileAside(false))
        writeConfigFile();
}

QString ConfigStore::loadProblemMessage() const
{
    if (!m_loadProblem)
        return {};
    const LoadProblem &p = *m_loadProblem;
    QString message = QStringLiteral("The settings file %1 could not be read as it was (%2).")
                          .arg(configPath(), p.reason);
    if (!p.keptAs.isEmpty())
        message += QStringLiteral(" It was kept as %1.").arg(p.keptAs);
    // Unreadable text joins the list of lost settings, so the message cannot claim a full recovery
    // when only text was lost.
    QStringList lost = p.defaulted;
    if (p.unreadableText)
        lost << QStringLiteral("text that could not be read");
    if (lost.isEmpty())
        message += QStringLiteral(" Every setting was recovered.");
    else
        message += QStringLiteral(" Every other setting was kept; defaults are used for: ")
            + lost.join(QStringLiteral(", ")) + u'.';
    for (const QString &note : p.notes)
        message += u' ' + note;
    return message;
}

bool ConfigStore::keepFileAside(bool mayMove)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss");
    const QString base = configPath() + QStringLiteral(".corrupt-") + stamp;
    QString target = base;
    // Two copies within one second share a stamp, so the second name ends in "-2" and the third in
    // "-3"; an earlier copy is not replaced.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + u'-' + QString::number(n);
    // Copying needs read access to the file, while a rename within the folder does not, so moving
    // can still work for an unreadable file. During load() moving is not allowed, and the original
    // stays where it is.
    bool kept = QFile::copy(configPath(), target);
    if (!kept && mayMove)
        kept = QFile::rename(configPath(), target);
    if (!kept)
        return false;
    // A copy takes over the source's permissions, which may be wider than the owner alone.
    QFile::setPermissions(target, ownerOnly);
    m_mustKeepAside = false;
    if (m_loadProblem)
        m_loadProblem->keptAs = target;
    return true;
}

QString ConfigStore::writeConfigFile()
{
    // Comes before mkpath(), which would otherwise create the missing parent folder without making
    // it private.
    ensureAppSupportDir();
    if (!QDir().mkpath(configDir()))
        return QStringLiteral("Could not create the folder %1").arg(configDir());
    // Until commit() succeeds the old settings file is untouched, so a failed or short write does
    // not damage it.
    QSaveFile file(configPath());
    const QByteArray bytes = QJsonDocument(m_config.toJson()).toJson(QJsonDocument::Compact);
    // The settings name the user's projects: nobody else needs to read them.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly)
        || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

ConfigStore &ConfigStore::shared()
{
    // A static pointer has no destructor to run at exit, so objects that hold a reference to the
    // store do not depend on destruction order.
    static ConfigStore *const instance = adoptedByMainThread(new ConfigStore(defaultBase()));
    return *instance;
}

QString ConfigStore::defaultBase()
{
    if (isRunningTests())
        return PlatformPaths::testModeFolder();
    return PlatformPaths::userDataBase();
}

void ConfigStore::setConfig(const AppConfig &config)
{
    // An equal record sends no signal, so a listener that sets the same value again does not start
    // a loop.
    if (m_config == config)
        return;
    // Assigned before the signal, so that directly connected slots read the new record from
    // config().
    m_config = config;
    Q_EMIT configChanged();
}

bool ConfigStore::save()
{
    QString error;
    // If the unreadable file has since been deleted there is nothing to keep, and the write goes
    // ahead. Otherwise a failed copy and move stops the save.
    if (m_mustKeepAside && QFileInfo::exists(configPath()) && !keepFileAside(true)) {
        error = QStringLiteral("The unreadable settings file %1 could not be kept aside")
                    .arg(configPath());
    } else {
        error = writeConfigFile();
    }
    // Empty text means success and also clears the error of an earlier failed save.
    if (error.isEmpty()) {
        setLastSaveError(std::nullopt);
        return true;
    }
    setLastSaveError(error);
    logDebug(QStringLiteral("Save Settings failed: ") + error);
    return false;
}

void ConfigStore::ensureDirectories() const
{
    ensureAppSupportDir();
    // Parents such as configDir() need no special order, since mkpath() creates missing parents;
    // results are ignored.
    for (const QString &dir : {binaryDir(), configDir(), nginxConfigDir(), nginxSitesDir(),
                               phpConfigDir(), fpmDir(), mailDir(), logDir()}) {
        // The access logs hold every query string, caught mail holds reset links.
        if (dir == logDir())
            PlatformPaths::ensurePrivateFolder(dir);
        else
            QDir().mkpath(dir);
    }
}

void ConfigStore::ensureAppSupportDir() const
{
    PlatformPaths::ensurePrivateFolder(m_appSupportDir);
}

bool ConfigStore::isRunningTests()
{
    return PlatformPaths::isTestMode();
}

bool ConfigStore::isRunningTests(const QStringList &arguments, bool harnessVariableSet)
{
    return PlatformPaths::testModeMatches(arguments, harnessVariableSet);
}

void ConfigStore::setLastSaveError(const std::optional<QString> &error)
{
    // A repeated failure with the same text sends no second signal, though save() still logs it.
    if (m_lastSaveError == error)
        return;
    m_lastSaveError = error;
    Q_EMIT lastSaveErrorChanged();
}
