// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/phpextensionmanager.h"

#include "core/binarymanager.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/mainthread.h"
#include "core/signalwait.h"
#include "webstack/phpfpmmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Switches PHP extensions through one managed ini file per version and publishes rows and progress
// by change signals. load() inspects a version and publishes the result if that version is still
// the active one. setEnabled() checks a request against the rows, waits until no other switch
// holds the version, and hands over to runSwitch(), which writes the ini, has PHP inspected again
// and restarts the pool. Failed steps end in reportFailure(), which puts the file back and
// reloads. The object may be destroyed while a coroutine is suspended, so a QPointer is checked
// after a wait before members are used again.
QString directiveFor(const QString &name)
{
    const QString lower = name.toLower();
    // PHP loads opcache as a Zend extension, which needs its own keyword; "redis" gives
    // "extension=redis.so".
    return (lower == u"opcache" ? u"zend_extension="_s : u"extension="_s) + lower + u".so"_s;
}

// Reduces the line to a bare directive and compares it whole. `; extension="Redis.so"` loses its
// quotes, then the semicolon and the blank, and matches redis. A line that names the file with a
// folder in front does not match and is kept.
bool isDirectiveOf(const QString &line, const QString &name)
{
    const auto trimBlanks = [](QString text) {
        while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
            text.remove(0, 1);
        while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
            text.chop(1);
        return text;
    };
    QString text = trimBlanks(line).toLower();
    text.remove(u'"');
    text.remove(u'\'');
    if (text.startsWith(u';'))
        text = trimBlanks(text.mid(1));
    const QString file = name.toLower() + u".so"_s;
    // Both keywords count for each extension, so an earlier line written with the other keyword is
    // replaced too.
    return text == u"extension="_s + file || text == u"zend_extension="_s + file;
}

// Writes the bytes in place of the file in one step. Throws the system's message.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DomainError(u"FileSystem"_s, 1, path + u": "_s + file.errorString());
    // On a short write commit() is not reached; QSaveFile then discards its temporary file and the
    // old file stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw DomainError(u"FileSystem"_s, 1, path + u": "_s + file.errorString());
}

// Puts the file back as it was before a switch: its old bytes, or no file when there was none.
void restore(const std::optional<QByteArray> &previous, const QString &path)
{
    // An empty file and no file are different cases: empty bytes are written back as an empty
    // file, and only a missing value removes the file.
    if (previous) {
        writeAtomically(path, *previous);
        return;
    }
    QFile file(path);
    if (file.exists() && !file.remove())
        throw DomainError(u"FileSystem"_s, 1, path + u": "_s + file.errorString());
}

QString messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

PhpExtensionManager::PhpExtensionManager(BinaryManager &binary, PhpFpmManager &fpm,
                                         ErrorPresenter &presenter, QObject *parent)
    : QObject(parent)
    , m_binary(binary)
    , m_fpm(fpm)
    , m_presenter(presenter)
    , m_extensions(PhpExtensionInspector::placeholderRows())
{ }

PhpExtensionManager &PhpExtensionManager::shared()
{
    static PhpExtensionManager *instance = adoptedByMainThread(new PhpExtensionManager(
        BinaryManager::shared(), PhpFpmManager::shared(), ErrorPresenter::shared()));
    return *instance;
}

QString PhpExtensionManager::managedIniName()
{
    return u"20-calvora-extensions.ini"_s;
}

QString PhpExtensionManager::managedIniPath(PhpVersion version) const
{
    // The same folder goes to the inspection as `confdDirectory`, which is how PHP comes to read
    // this file there.
    return m_fpm.confdIniDirectory(version) + u'/' + managedIniName();
}

// Like the other setters here, stores the value before emitting, so a slot reads the new state,
// and stays silent when nothing changed.
void PhpExtensionManager::setExtensions(const QList<PhpExtensionInfo> &extensions)
{
    if (extensions == m_extensions)
        return;
    m_extensions = extensions;
    Q_EMIT extensionsChanged();
}

void PhpExtensionManager::setActiveVersion(PhpVersion version)
{
    if (m_activeVersion == version)
        return;
    m_activeVersion = version;
    Q_EMIT activeVersionChanged();
}

void PhpExtensionManager::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void PhpExtensionManager::setLastError(const std::optional<QString> &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

// The signal has a second use: setEnabled() calls waiting for their turn wake on it.
void PhpExtensionManager::setUpdating(const QString &name, bool updating)
{
    if (updating == m_updatingNames.contains(name))
        return;
    if (updating)
        m_updatingNames.insert(name);
    else
        m_updatingNames.remove(name);
    Q_EMIT updatingNamesChanged();
}

QCoro::Task<void> PhpExtensionManager::load(PhpVersion version)
{
    QPointer<PhpExtensionManager> self(this);
    // Set before the wait because it serves as the ticket afterwards. If 8.2 is asked for and then
    // 8.3, the 8.2 result finds 8.3 active and leaves without touching rows or the loading flag,
    // which the 8.3 load clears.
    setActiveVersion(version);
    setLoading(true);
    setLastError(std::nullopt);
    QCoro::Task<PhpExtensionInspection> inspect = PhpExtensionInspector::inspectAsync(
        version, m_binary.phpBinaryPath(version), m_fpm.confdIniDirectory(version));
    const PhpExtensionInspection inspection = co_await std::move(inspect);
    // A newer load of another version finishes the published values.
    if (!self || m_activeVersion != version)
        co_return;
    setExtensions(inspection.extensions);
    setLastError(inspection.error);
    setLoading(false);
}

QString PhpExtensionManager::rewrittenIni(const QString &content, const QString &name, bool enabled)
{
    QStringList lines = content.split(u'\n');
    // A file of CRLF lines keeps no stray carriage return on the lines it keeps.
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    lines.removeIf([&name](const QString &line) { return isDirectiveOf(line, name); });
    // Splitting text that ends in a newline leaves an empty last entry; kept, it would put a blank
    // line before the directive. Switching redis off in "a=1\nextension=redis.so\n" leaves "a=1"
    // here and returns "a=1\n; extension=redis.so\n".
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    lines << (enabled ? QString() : u"; "_s) + directiveFor(name);
    return lines.join(u'\n') + u'\n';
}

QCoro::Task<void> PhpExtensionManager::setEnabled(bool enabled, QString name, PhpVersion version)
{
    // The rows describe the active version only, so a request for another one could not be checked
    // against them.
    if (m_activeVersion != version)
        co_return;
    const auto row
        = std::find_if(m_extensions.cbegin(), m_extensions.cend(),
                       [&name](const PhpExtensionInfo &info) { return info.name == name; });
    if (row == m_extensions.cend() || !row->isMutable || !row->isAvailable
        || row->isEnabled == enabled)
        co_return;
    QPointer<PhpExtensionManager> self(this);
    // Marked before the wait below, so a switch that is still queued already shows as under way.
    setUpdating(name, true);
    setLastError(std::nullopt);
    // A switch keeps the file's earlier bytes to put back on failure; a second switch of the
    // same file in between would have those bytes overwrite its own change.
    while (m_switching.contains(version)) {
        // The signal also fires for other names and versions, and several waiters may wake on it,
        // so the loop tests the version again each time.
        co_await SignalWait(this, &PhpExtensionManager::updatingNamesChanged);
        if (!self)
            co_return;
    }
    // Nothing suspends between the end of the loop and this insert, so on the main thread only one
    // waiter can take the version.
    m_switching.insert(version);
    co_await runSwitch(enabled, name, version);
    if (!self)
        co_return;
    // Must come before setUpdating(), whose signal wakes the waiters. The other way round, a
    // waiter would still find the version taken and go back to sleep, perhaps with no later signal
    // to wake it.
    m_switching.remove(version);
    setUpdating(name, false);
}

QCoro::Task<void> PhpExtensionManager::runSwitch(bool enabled, QString name, PhpVersion version)
{
    QPointer<PhpExtensionManager> self(this);
    const QString path = managedIniPath(version);
    // Kept as raw bytes rather than text, because decoding and rewriting can change line ends and
    // would not give the same file back.
    std::optional<QByteArray> previous;
    QFile current(path);
    if (current.open(QIODevice::ReadOnly))
        previous = current.readAll();
    current.close();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(previous.value_or(QByteArray()));
    if (utf8.hasError())
        text.clear();
    // C++ does not allow co_await inside a catch block, so the message is carried out and reported
    // after it. The pool and restore failures below are handled the same way.
    std::optional<QString> writeFailure;
    try {
        writeAtomically(path, rewrittenIni(text, name, enabled).toUtf8());
    } catch (const std::exception &error) {
        writeFailure = messageOf(error);
    }
    if (writeFailure) {
        co_await reportFailure(name, version, *writeFailure, path, previous);
        co_return;
    }

    // The new ini is already in place, so this inspection tests what PHP makes of it.
    QCoro::Task<PhpExtensionInspection> inspect = PhpExtensionInspector::inspectAsync(
        version, m_binary.phpBinaryPath(version), m_fpm.confdIniDirectory(version));
    const PhpExtensionInspection inspection = co_await std::move(inspect);
    if (!self)
        co_return;
    const auto row
        = std::find_if(inspection.extensions.cbegin(), inspection.extensions.cend(),
                       [&name](const PhpExtensionInfo &info) { return info.name == name; });
    // A clean exit is not enough. If redis.so exists but does not load, its row reads available
    // with `isEnabled` false, which differs from the requested true and counts as a failure.
    if (inspection.error || row == inspection.extensions.cend() || row->isEnabled != enabled) {
        const QString message
            = inspection.error.value_or(u"PHP did not apply the requested extension state."_s);
        co_await reportFailure(name, version, PhpExtensionError(2, message).message(), path,
                               previous);
        co_return;
    }

    // The pool is touched only after the inspection has confirmed the change, so an ini that fails
    // this check does not reach it.
    std::optional<QString> poolFailure;
    try {
        QCoro::Task<void> restart = restartPool(version);
        co_await std::move(restart);
    } catch (const std::exception &error) {
        poolFailure = messageOf(error);
    }
    if (!self)
        co_return;
    if (poolFailure) {
        std::optional<QString> restoreFailure;
        try {
            // The old file has to be back before the second restart, since PHP reads its ini files
            // at start. If putting it back fails, that failure is reported and no second restart
            // is tried.
            restore(previous, path);
        } catch (const std::exception &error) {
            restoreFailure = messageOf(error);
        }
        if (restoreFailure) {
            co_await reportFailure(name, version, *restoreFailure, path, previous);
            co_return;
        }
        try {
            QCoro::Task<void> restart = restartPool(version);
            co_await std::move(restart);
        } catch (const std::exception &) {
            // The restart with the earlier file is a courtesy; the failure reported is the first.
        }
        if (!self)
            co_return;
        co_await reportFailure(name, version, *poolFailure, path, previous);
        co_return;
    }

    setExtensions(inspection.extensions);
    m_presenter.showSuccess(u"PHP Extension Updated"_s,
                            name + u" is now "_s + (enabled ? u"enabled"_s : u"disabled"_s)
                                + u" for PHP "_s + version.toString() + u"."_s);
}

QCoro::Task<void> PhpExtensionManager::restartPool(PhpVersion version)
{
    // The configuration is written between stop and start so that the new pool process reads it.
    // Errors are not caught here: runSwitch() treats one from the first restart as the switch's
    // failure and ignores one from the second.
    m_fpm.stop(version, false);
    m_fpm.writeConfig(version, false);
    QCoro::Task<void> start = m_fpm.start(version, false);
    co_await std::move(start);
}

QCoro::Task<void> PhpExtensionManager::reportFailure(QString name, PhpVersion version,
                                                     QString message, QString path,
                                                     std::optional<QByteArray> previous)
{
    QPointer<PhpExtensionManager> self(this);
    // Comes before the reload below, so that the rows are read from the restored configuration and
    // not from the failed one.
    restoreFileContents(previous, path);
    setLastError(message);
    logDebug(u"PHP extension update failed for "_s + name + u" on PHP "_s + version.toString()
             + u": "_s + message);
    m_presenter.showError(u"PHP Extension Update Failed"_s, message, u"View Logs"_s);
    QCoro::Task<void> reload = load(version);
    co_await std::move(reload);
}
