// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/tinkermanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"
#include "core/filerestore.h"
#include "core/mainthread.h"
#include "core/processrunner.h"
#include "core/site.h"
#include "platform/paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent>

#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString scriptError = u"Execution Failed: Could not prepare the temporary Tinker script: "_s;

// A new file readable by its owner only, holding the text; a file already at that path (a
// run cut short) is replaced, its mode with it. Throws the failure's text.
QString writeOwnerOnly(const QString &path, const QString &text)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text.toUtf8()) < 0 || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        throw std::runtime_error(reason.toStdString());
    }
    return file.fileName();
}

// Where a script goes that is not the site's own: a file of a fresh name in this process's
// private (0700) temporary folder.
QString writePrivateScript(const QString &text)
{
    const QString folder = PlatformPaths::privateTemporaryFolder(u"calvora-tinker"_s);
    if (folder.isEmpty())
        throw std::runtime_error("The private temporary folder could not be created.");
    return writeOwnerOnly(folder + u"/calvora_tinker_"_s
                              + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                              + u".php"_s,
                          text);
}

// The Laravel script lives in the site for the length of a run, so that the site's own relative
// paths resolve as in its console; none when the site's storage folder cannot be made. The
// project folder may be readable by others: the file itself is not.
std::optional<QString> writeLaravelScript(const QString &sitePath, const QString &text)
{
    const QString folder = sitePath + u"/storage/framework"_s;
    if (!QDir().mkpath(folder))
        return std::nullopt;
    return writeOwnerOnly(folder + u"/calvora_tinker.php"_s, text);
}

// A private script goes with the folder it was made in, unless a run beside this one still has
// its own script there (the folder then goes after that run).
void removePrivateScript(const QString &script)
{
    removeFileIgnoringErrors(script);
    ::rmdir(QFile::encodeName(QFileInfo(script).path()).constData());
}

} // namespace

TinkerManager::TinkerManager(ConfigStore &config, BinaryManager &binaries, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_binaries(binaries)
{
    loadSnippets();
}

TinkerManager &TinkerManager::shared()
{
    static TinkerManager *instance
        = adoptedByMainThread(new TinkerManager(ConfigStore::shared(), BinaryManager::shared()));
    return *instance;
}

void TinkerManager::setExecuting(bool executing)
{
    if (m_isExecuting == executing)
        return;
    m_isExecuting = executing;
    Q_EMIT isExecutingChanged();
}

void TinkerManager::setOutput(const QString &output)
{
    if (m_output == output)
        return;
    m_output = output;
    Q_EMIT outputChanged();
}

void TinkerManager::setExecutionTimeMs(double ms)
{
    if (m_executionTimeMs == ms)
        return;
    m_executionTimeMs = ms;
    Q_EMIT executionTimeMsChanged();
}

void TinkerManager::setTable(QStringList columns, QList<TableRowItem> rows, bool hasTableData)
{
    if (!hasTableData && !m_hasTableData && m_parsedColumns.isEmpty() && m_parsedRows.isEmpty()
        && columns.isEmpty() && rows.isEmpty())
        return;
    m_parsedColumns = std::move(columns);
    m_parsedRows = std::move(rows);
    m_hasTableData = hasTableData;
    Q_EMIT tableChanged();
}

void TinkerManager::setParsedRows(QList<TableRowItem> rows)
{
    m_parsedRows = std::move(rows);
    Q_EMIT tableChanged();
}

void TinkerManager::setDraft(const QUuid &siteId, const QString &code)
{
    if (siteId.isNull())
        return;
    if (code.trimmed().isEmpty())
        m_drafts.remove(siteId);
    else
        m_drafts.insert(siteId, code);
}

void TinkerManager::clearOutput()
{
    setOutput(QString());
    setExecutionTimeMs(0);
    setTable({}, {}, false);
}

QCoro::Task<void> TinkerManager::execute(QString code, Site site)
{
    if (code.trimmed().isEmpty())
        co_return;
    QPointer<TinkerManager> self(this);
    setExecuting(true);
    setOutput(u"Running PHP snippet..."_s);
    setTable({}, {}, false);
    QElapsedTimer clock;
    clock.start();
    const auto finish = [this, &clock](const QString &output) {
        setOutput(output);
        setExecuting(false);
        setExecutionTimeMs(double(clock.nsecsElapsed()) / 1e6);
    };

    const QString php = m_binaries.phpBinaryPath(site.phpVersion);
    const QFileInfo phpInfo(php);
    if (!phpInfo.isFile() || !phpInfo.isExecutable()) {
        finish(u"Execution Failed: PHP "_s + site.phpVersion.toString() + u" is not installed."_s);
        co_return;
    }

    const QString encoded = QString::fromLatin1(prepareCode(code).toUtf8().toBase64());
    const Variant variant
        = QFileInfo(site.path + u"/artisan"_s).exists() ? Variant::laravel : Variant::plain;
    const QString text = scriptText(variant, site.path, encoded);
    // Both variants run from a file: one argument cannot carry a large snippet on this system.
    QString script;
    bool privateScript = false;
    try {
        if (variant == Variant::laravel) {
            if (const std::optional<QString> inSite = writeLaravelScript(site.path, text))
                script = *inSite;
        }
        if (script.isEmpty()) {
            script = writePrivateScript(text);
            privateScript = true;
        }
    } catch (const std::exception &error) {
        finish(scriptError + QString::fromUtf8(error.what()));
        co_return;
    }

    std::optional<ProcessResult> ran;
    QString launchError;
    try {
        QCoro::Task<ProcessResult> run = ProcessRunner::runAsync(
            php, {script}, {}, site.path, m_runTimeoutSeconds, outputCapBytes);
        ran = co_await std::move(run);
    } catch (const ProcessLaunchError &error) {
        launchError = error.message();
    }
    // PHP names the script by its real path.
    const QString scriptShown = QFileInfo(script).canonicalFilePath();
    if (privateScript)
        removePrivateScript(script);
    else
        removeFileIgnoringErrors(script);
    if (!self)
        co_return;

    if (!ran) {
        finish(u"Execution Failed: "_s + launchError);
        co_return;
    }
    // A large result is parsed away from the windows.
    QFuture<Result> parsing = QtConcurrent::run(&TinkerManager::processResult, ran->stdOut,
                                                ran->stdErr, ran->exitCode, scriptShown);
    const Result result = co_await std::move(parsing);
    if (!self)
        co_return;
    setTable(result.columns, result.rows, result.hasTableData);
    finish(result.output);
}

// Snippet library

QString TinkerManager::snippetsPath() const
{
    return m_config.configDir() + u"/tinker_snippets.json"_s;
}

void TinkerManager::loadSnippets()
{
    QFile file(snippetsPath());
    if (file.exists()) {
        std::optional<QList<SnippetItem>> items;
        if (file.open(QIODevice::ReadOnly))
            items = SnippetItem::decodeList(file.readAll());
        file.close();
        if (items && !items->isEmpty()) {
            m_snippets = *items;
            return;
        }
        // A file that does not read is kept for the user before the examples replace it.
        if (!items) {
            const QString kept = keepCorruptFileAside(snippetsPath());
            logDebug(u"Tinker snippets could not be read"_s
                     + (kept.isEmpty() ? QString() : u"; kept as "_s + kept));
        }
    }
    installDefaultSnippets();
}

void TinkerManager::installDefaultSnippets()
{
    m_snippets = SnippetItem::builtIns();
    Q_EMIT snippetsChanged();
    persistSnippets();
}

void TinkerManager::saveSnippet(const QString &title, const QString &code, SnippetCategory category)
{
    m_snippets.prepend(SnippetItem::make(title, code, category));
    Q_EMIT snippetsChanged();
    persistSnippets();
}

void TinkerManager::deleteSnippet(const QUuid &id)
{
    const qsizetype removed
        = m_snippets.removeIf([&id](const SnippetItem &item) { return item.id == id; });
    if (removed > 0)
        Q_EMIT snippetsChanged();
    persistSnippets();
}

void TinkerManager::persistSnippets()
{
    QString failure;
    if (!QDir().mkpath(m_config.configDir())) {
        failure = u"Could not create the folder "_s + m_config.configDir();
    } else {
        QSaveFile file(snippetsPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(SnippetItem::encodeList(m_snippets)) < 0
            || !file.commit())
            failure = file.errorString();
    }
    if (!failure.isEmpty())
        logDebug(u"Failed to persist tinker snippets: "_s + failure);
}
