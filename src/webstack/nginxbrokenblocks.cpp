// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the one server block that keeps nginx from starting, and setting it aside.
#include "webstack/nginxmanager.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

namespace {

// More than this many refused blocks in one start is no longer one bad project.
constexpr int maxBlocksSetAside = 20;

QString trimmedOutput(const ProcessResult &result)
{
    const QString err = result.stdErr.trimmed();
    return err.isEmpty() ? result.stdOut.trimmed() : err;
}

// nginx's own complaint, without the "configuration file ... test failed" line after it.
QString complaint(const ProcessResult &result)
{
    return trimmedOutput(result).section(u'\n', 0, 0).trimmed();
}

QString includeLine(const QString &path)
{
    QString escaped = path;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("    include \"") + escaped + QStringLiteral("\";");
}

bool writeText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

} // namespace

QCoro::Task<bool> NginxManager::testConfigSettingAsideBrokenBlocks()
{
    const QPointer<NginxManager> self(this);
    for (int setAside = 0;; ++setAside) {
        const ProcessResult result = co_await runConfigTest(mainConfigPath());
        if (!self || result.exitCode == 0)
            co_return setAside > 0;
        std::optional<BrokenBlock> broken;
        if (setAside < maxBlocksSetAside)
            broken = co_await findBrokenBlock(result);
        if (!self)
            co_return false;
        if (!broken)
            reportFailedTest(result);
        setAsideBlock(*broken);
    }
}

QCoro::Task<std::optional<NginxManager::BrokenBlock>>
NginxManager::findBrokenBlock(ProcessResult failure)
{
    const QString sitesDir = m_config.nginxSitesDir() + u'/';
    const QString output = trimmedOutput(failure);

    // Most errors name the file: "... in <folder>/<name>.conf:<line>".
    for (qsizetype at = output.indexOf(sitesDir); at >= 0; at = output.indexOf(sitesDir, at + 1)) {
        const qsizetype end = output.indexOf(QStringLiteral(".conf:"), at);
        if (end < 0)
            break;
        const QString file = output.mid(at + sitesDir.size(), end + 5 - at - sitesDir.size());
        if (!file.contains(u'/') && QFileInfo(sitesDir + file).isFile())
            co_return BrokenBlock {file, complaint(failure)};
    }

    // Others do not (a server-name hash that cannot be built, an unknown variable, a
    // certificate that does not load): halve the blocks until one fails on its own, testing a
    // copy of the main configuration that includes only some of them.
    QFile mainFile(mainConfigPath());
    if (!mainFile.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QString main = QString::fromUtf8(mainFile.readAll());
    const QString allBlocks
        = QStringLiteral("    include \"") + sitesDir + QStringLiteral("*.conf\";");
    if (!main.contains(allBlocks))
        co_return std::nullopt;
    const QString check = m_config.nginxConfigDir() + QStringLiteral("/dozu.conf.check");
    const auto testWith = [&](const QStringList &blocks) {
        QStringList includes;
        for (const QString &block : blocks)
            includes << includeLine(sitesDir + block);
        QString text = main;
        text.replace(allBlocks, includes.join(u'\n'));
        return writeText(check, text);
    };

    const QPointer<NginxManager> self(this);
    std::optional<BrokenBlock> found;
    QStringList candidates
        = QDir(sitesDir).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    ProcessResult last = failure;
    if (!testWith({}))
        co_return std::nullopt;
    const ProcessResult none = co_await runConfigTest(check);
    if (!self)
        co_return std::nullopt;
    if (none.exitCode != 0)
        candidates.clear(); // not a block's fault
    while (candidates.size() > 1) {
        const QStringList halves[]
            = {candidates.mid(0, candidates.size() / 2), candidates.mid(candidates.size() / 2)};
        bool narrowed = false;
        for (const QStringList &half : halves) {
            if (!testWith(half))
                break;
            const ProcessResult result = co_await runConfigTest(check);
            if (!self)
                co_return std::nullopt;
            if (result.exitCode != 0) {
                candidates = half;
                last = result;
                narrowed = true;
                break;
            }
        }
        if (!narrowed)
            candidates.clear(); // they fail only together
    }
    if (candidates.size() == 1)
        found = BrokenBlock {candidates.constFirst(), complaint(last)};
    QFile::remove(check);
    co_return found;
}

void NginxManager::setAsideBlock(const BrokenBlock &block)
{
    const QString path = m_config.nginxSitesDir() + u'/' + block.file;
    const QString aside = path + setAsideSuffix();
    QFile::remove(aside);
    // Kept for a look at what nginx refused; the next scan writes the site's block anew.
    if (!QFile::rename(path, aside))
        QFile::remove(path);
    const QString name = block.file.chopped(5);
    m_refusedSiteBlocks.insert(name, block.message);
    Q_EMIT refusedSiteBlocksChanged();
    logDebug(QStringLiteral("Site ") + name
             + QStringLiteral(" is not served: nginx refused its server block (") + block.message
             + QStringLiteral("); the block was set aside as ") + aside);
    m_presenter.showError(QStringLiteral("Site Not Served"),
                          name + QStringLiteral(": ") + block.message, QStringLiteral("View Logs"));
}

void NginxManager::forgetRefusedBlock(const QString &siteName)
{
    if (m_refusedSiteBlocks.remove(siteName) > 0)
        Q_EMIT refusedSiteBlocksChanged();
}
