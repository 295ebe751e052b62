// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/sitedoctor.h"

#include "core/envfile.h"
#include "core/errorpresenter.h"
#include "core/projectfile.h"
#include "projects/laraveltoolsmanager.h"
#include "sites/servingrecord.h"
#include "sites/sitemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

// Larger project files than this are no settings file a check should read.
constexpr qint64 maxTextBytes = 4 * 1024 * 1024;

// A link whose target is gone counts as absent here, because QFileInfo::exists follows links.
bool exists(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + u'/' + name);
}

// Reads at most maxTextBytes of UTF-8 text. The callers treat an empty optional as "cannot judge"
// and report nothing on the file's contents, rather than guessing a fault.
std::optional<QString> readText(const QString &path)
{
    return ProjectFile::readUtf8(path, maxTextBytes);
}

// Builds a finding without a repair: fixTitle and fixAction stay unset, so hasFix() is false until
// the caller fills in both. The id is a fresh one from the member's initializer.
DoctorIssue issue(DoctorIssueSeverity severity, const QString &title, const QString &description)
{
    DoctorIssue result;
    result.severity = severity;
    result.title = title;
    result.description = description;
    return result;
}

// The application key counts as missing when no base64 key is set and the key line is absent
// or empty; a key in another form is the project's own choice.
bool applicationKeyMissing(const QString &env)
{
    // A base64 key settles the question before the looser tests below, so they cannot overrule it.
    if (env.contains(u"APP_KEY=base64:"))
        return false;
    // "APP_KEY=" directly followed by a line break counts as missing, while "APP_KEY=plain" does
    // not.
    return !env.contains(u"APP_KEY=") || env.contains(u"APP_KEY=\n");
}

// An issue's repair runs on after the issue is gone (a new diagnosis replaces the list while a
// repair waits): its frame holds copies of what it needs, never the offering closure's.
template<typename... Parameters, typename... Arguments>
QCoro::Task<bool> repair(QPointer<SiteDoctor> doctor,
                         QCoro::Task<bool> (SiteDoctor::*run)(Parameters...),
                         Arguments... arguments)
{
    // The closure that started this may outlive the doctor; QPointer turns null when the doctor is
    // destroyed, and the repair then reports failure instead of calling into a dead object.
    if (!doctor)
        co_return false;
    // The frame's own copies are moved into the member coroutine, which takes them as its
    // parameters. Nothing of the doctor is touched after the await.
    co_return co_await (doctor.data()->*run)(std::move(arguments)...);
}

// Wraps the result of a repair that has already run synchronously, so that it fits the task type
// fixAction must return.
QCoro::Task<bool> finished(bool succeeded)
{
    co_return succeeded;
}

} // namespace

// The switch has no default branch, which lets the compiler warn when a new severity is not
// handled. The info case leaves the switch and shares the final return.
QString rawValue(DoctorIssueSeverity severity)
{
    switch (severity) {
    case DoctorIssueSeverity::critical:
        return QStringLiteral("CRITICAL");
    case DoctorIssueSeverity::warning:
        return QStringLiteral("WARNING");
    case DoctorIssueSeverity::info:
        break;
    }
    return QStringLiteral("INFO");
}

// Compares against rawValue() instead of keeping a second table, so both directions use the same
// words. The match is exact: "WARNING" is found, "warning" is not. A new severity has to be added
// to the list below to be found.
std::optional<DoctorIssueSeverity> severityFromRawValue(const QString &text)
{
    for (const auto severity :
         {DoctorIssueSeverity::critical, DoctorIssueSeverity::warning, DoctorIssueSeverity::info}) {
        if (rawValue(severity) == text)
            return severity;
    }
    return std::nullopt;
}

// These words are shown to the user and also parsed back by projectTypeFromRawValue(), so changing
// one changes both uses. The static type leaves the switch for the final return.
QString rawValue(SiteProjectType type)
{
    switch (type) {
    case SiteProjectType::laravel:
        return QStringLiteral("Laravel");
    case SiteProjectType::wordpress:
        return QStringLiteral("WordPress");
    case SiteProjectType::php:
        return QStringLiteral("PHP");
    case SiteProjectType::staticSite:
        break;
    }
    return QStringLiteral("Static");
}

// Inverts rawValue() by trying each type in turn, with an exact, case-sensitive match. Text from
// elsewhere gives an empty optional rather than falling back to the static type.
std::optional<SiteProjectType> projectTypeFromRawValue(const QString &text)
{
    for (const auto type : {SiteProjectType::laravel, SiteProjectType::wordpress,
                            SiteProjectType::php, SiteProjectType::staticSite}) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

// Keeps references to the three services, which must therefore outlive the doctor. The connection
// uses this object as its context, so it ends with the doctor. The site named by the signal
// becomes the diagnosed one, even if another site was diagnosed before.
SiteDoctor::SiteDoctor(SiteManager &sites, LaravelToolsManager &tools, ErrorPresenter &presenter,
                       QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_tools(tools)
    , m_presenter(presenter)
{
    // A changed HTTPS setting changes the audit's last check.
    connect(&m_sites, &SiteManager::secureSettingChanged, this,
            [this](const Site &site) { diagnose(site); });
}

SiteDoctor::~SiteDoctor() = default;

// Created on the first call, together with whatever the three shared services need, and kept until
// the program ends.
SiteDoctor &SiteDoctor::shared()
{
    static SiteDoctor instance(SiteManager::shared(), LaravelToolsManager::shared(),
                               ErrorPresenter::shared());
    return instance;
}

// Setting the error that is already held emits nothing, so two equal failures in a row give one
// signal unless the error was changed or cleared in between.
void SiteDoctor::setLastRepairError(const std::optional<QString> &error)
{
    if (m_lastRepairError == error)
        return;
    m_lastRepairError = error;
    Q_EMIT lastRepairErrorChanged();
}

// Emits without comparing, unlike the other setters: a DoctorIssue carries a function, which
// cannot be compared, and each diagnosis gives its issues new ids anyway. The list is taken by
// value so that callers can move theirs in.
void SiteDoctor::setIssues(QList<DoctorIssue> issues)
{
    m_issues = std::move(issues);
    Q_EMIT issuesChanged();
}

void SiteDoctor::setHealthScore(int score)
{
    if (m_healthScore == score)
        return;
    m_healthScore = score;
    Q_EMIT healthScoreChanged();
}

void SiteDoctor::setDiagnosing(bool diagnosing)
{
    if (m_isDiagnosing == diagnosing)
        return;
    m_isDiagnosing = diagnosing;
    Q_EMIT isDiagnosingChanged();
}

// Adds up the points by severity and takes them from 100, never going below 0. One critical, one
// warning and one info issue cost 35 + 15 + 5 = 55 and leave 45; three critical ones cost 105 and
// give 0.
int SiteDoctor::score(const QList<DoctorIssue> &issues)
{
    int points = 0;
    for (const DoctorIssue &issue : issues) {
        switch (issue.severity) {
        case DoctorIssueSeverity::critical:
            points += criticalPoints;
            break;
        case DoctorIssueSeverity::warning:
            points += warningPoints;
            break;
        case DoctorIssueSeverity::info:
            points += infoPoints;
            break;
        }
    }
    return std::max(0, 100 - points);
}

// Publishes in a fixed order: the project type, the site id, then the issues and score that belong
// to it. The checks themselves run before the last three are set, and the result replaces the
// former list as a whole.
void SiteDoctor::diagnose(const Site &given)
{
    // The caller may hold an older record, so the site is looked up by id and its current path and
    // settings are used. Working on a copy also keeps the diagnosis independent of the registry's
    // list once listeners start to run.
    Site site = given;
    for (const Site &live : m_sites.sites()) {
        if (live.id == given.id) {
            site = live;
            break;
        }
    }
    // Another site's findings must not stay visible while this one is examined, so they are
    // cleared first. This also applies to the very first diagnosis, when no id is held. A repeated
    // diagnosis of the same site keeps its old list until the new one is ready.
    if (m_diagnosedSiteId != site.id) {
        setIssues({});
        setHealthScore(100);
    }
    setDiagnosing(true);
    const SiteProjectType type = detectProjectType(site.path);
    if (m_projectType != type) {
        m_projectType = type;
        Q_EMIT projectTypeChanged();
    }
    QList<DoctorIssue> issues = runChecks(site, type);
    const int newScore = score(issues);
    // The id goes out before the issues and the score, so that a listener to either of those
    // already reads the site they belong to.
    if (m_diagnosedSiteId != site.id) {
        m_diagnosedSiteId = site.id;
        Q_EMIT diagnosedSiteIdChanged();
    }
    setIssues(std::move(issues));
    setHealthScore(newScore);
    // Lowered last, so whoever waits for the end of the diagnosis finds the result complete.
    setDiagnosing(false);
}

// Runs the checks one after the other and returns the issues in that order. Each repair closure
// captures copies and a guarded pointer, because it may be called long after this method has
// returned.
QList<DoctorIssue> SiteDoctor::runChecks(const Site &site, SiteProjectType type)
{
    using S = DoctorIssueSeverity;
    const QString folder = site.path;
    const QPointer<SiteDoctor> self(this);
    QList<DoctorIssue> issues;
    const bool laravel = type == SiteProjectType::laravel;

    // The checks continue after this finding, so a missing folder does not hide what the registry
    // reports about the site.
    if (!QFileInfo(folder).exists())
        issues.append(issue(S::critical, QStringLiteral("Site Folder Missing"),
                            QStringLiteral("The configured project folder no longer exists at ")
                                + folder + u'.'));

    // What the registry found keeps the site from its address; starting the stack is no mending.
    // A repair that works at the address (HTTPS) would only fail beside it.
    const bool servable = site.isServed() || ServingRecord::waitsForStack(site);
    if (!servable)
        issues.append(
            issue(S::critical, QStringLiteral("Site Not Served"), site.unservedMessage()));

    const QString envPath = folder + QStringLiteral("/.env");
    // A missing .env and a missing key exclude each other: without the file there is one critical
    // issue of 35 points, not two for the same cause.
    if (laravel && !QFileInfo::exists(envPath)) {
        const QString examplePath = folder + QStringLiteral("/.env.example");
        // Decided once and captured, so the title the user reads and the action it starts agree
        // even if .env.example appears or goes in the meantime.
        const bool copyExample = QFileInfo::exists(examplePath);
        DoctorIssue missing = issue(S::critical, QStringLiteral("Missing Environment File (.env)"),
                                    QStringLiteral("The site directory lacks a .env configuration "
                                                   "file."));
        missing.fixTitle = copyExample ? QStringLiteral("Copy from .env.example")
                                       : QStringLiteral("Create Empty .env");
        missing.repair = DoctorIssue::Repair::file;
        missing.fixAction = [self, copyExample, examplePath, envPath, site] {
            return repair(self, &SiteDoctor::repairEnvironmentFile, copyExample, examplePath,
                          envPath, site);
        };
        issues.append(std::move(missing));
    } else if (laravel) {
        if (const std::optional<QString> env = readText(envPath);
            env && applicationKeyMissing(*env)) {
            DoctorIssue key = issue(S::critical,
                                    QStringLiteral("Application Encryption Key Missing (APP_KEY)"),
                                    QStringLiteral("APP_KEY is unconfigured in .env. Encrypted "
                                                   "cookies and sessions will fail."));
            key.fixTitle = QStringLiteral("Generate APP_KEY");
            key.repair = DoctorIssue::Repair::artisan;
            key.fixAction = [self, site] {
                return repair(self, &SiteDoctor::generateApplicationKey, site);
            };
            issues.append(std::move(key));
        }
    }

    // Reported without a title or action for a repair, so the user has to restore the file by
    // hand.
    if (laravel && !exists(folder, QStringLiteral("artisan")))
        issues.append(issue(S::critical, QStringLiteral("Laravel Artisan Entry Point Missing"),
                            QStringLiteral("This project looks like Laravel, but its artisan "
                                           "executable is missing.")));

    // Only a project that declares its packages in composer.json can lack vendor/. Static sites
    // are left out even when they carry such a file.
    if (type != SiteProjectType::staticSite && exists(folder, QStringLiteral("composer.json"))
        && !exists(folder, QStringLiteral("vendor"))) {
        DoctorIssue vendor = issue(S::critical,
                                   QStringLiteral("Composer Dependencies Missing (vendor/)"),
                                   QStringLiteral("The vendor directory is missing. Run composer "
                                                  "install to install required packages."));
        vendor.fixTitle = QStringLiteral("Run Composer Install");
        vendor.repair = DoctorIssue::Repair::composer;
        vendor.fixAction = [self, site] {
            return repair(self, &SiteDoctor::installComposerDependencies, site);
        };
        issues.append(std::move(vendor));
    }

    if (laravel) {
        if (const std::optional<QString> text = readText(envPath)) {
            const QMap<QString, QString> env = EnvFile::parse(*text);
            // The default applies when DB_CONNECTION is absent; a key that is present but empty
            // stays empty and matches neither branch below. Lower case lets "MySQL" match "mysql".
            const QString connection
                = env.value(QStringLiteral("DB_CONNECTION"), QStringLiteral("sqlite")).toLower();
            // A connection outside this list and other than sqlite gets no database check, since
            // nothing here says which settings it needs.
            static const QStringList servers {QStringLiteral("mysql"), QStringLiteral("mariadb"),
                                              QStringLiteral("pgsql"), QStringLiteral("postgres"),
                                              QStringLiteral("postgresql")};
            if (connection == u"sqlite") {
                const QString configured = env.value(QStringLiteral("DB_DATABASE")).trimmed();
                // With the folder /srv/shop, an empty setting gives
                // /srv/shop/database/database.sqlite, "data/app.db" gives /srv/shop/data/app.db,
                // and "/var/app.db" is used as it stands.
                const QString database = configured.isEmpty()
                    ? folder + QStringLiteral("/database/database.sqlite")
                    : configured.startsWith(u'/') ? configured
                                                  : folder + u'/' + configured;
                // exists() follows links and is false for a dangling one, so isSymLink() is asked
                // too: a path that is already a link is not reported, and no new database is
                // offered in its place.
                if (!QFileInfo(database).exists() && !QFileInfo(database).isSymLink()) {
                    DoctorIssue sqlite = issue(
                        S::warning, QStringLiteral("Configured SQLite Database Missing"),
                        QStringLiteral("The DB_CONNECTION setting uses SQLite, but ") + database
                            + QStringLiteral(" does not exist."));
                    sqlite.fixTitle = QStringLiteral("Create SQLite Database");
                    sqlite.repair = DoctorIssue::Repair::file;
                    // Creating the file does not suspend, so the pointer checked here is still
                    // valid for the call, and finished() merely carries the result.
                    sqlite.fixAction = [self, database] {
                        return finished(self && self->createSQLiteDatabase(database));
                    };
                    issues.append(std::move(sqlite));
                }
            } else if (servers.contains(connection)) {
                // The keys are gathered into one warning, which costs 15 points however many are
                // missing. With only DB_HOST set for mysql, the text names DB_DATABASE and
                // DB_USERNAME. An empty password is not counted as a fault.
                QStringList missing;
                for (const QString &key : {QStringLiteral("DB_HOST"), QStringLiteral("DB_DATABASE"),
                                           QStringLiteral("DB_USERNAME")}) {
                    if (env.value(key).trimmed().isEmpty())
                        missing.append(key);
                }
                if (!missing.isEmpty())
                    issues.append(issue(S::warning,
                                        QStringLiteral("Database Configuration Incomplete"),
                                        QStringLiteral("The ") + connection
                                            + QStringLiteral(" connection is missing: ")
                                            + missing.join(QStringLiteral(", ")) + u'.'));
            }
        }
    }

    if (type == SiteProjectType::wordpress) {
        const QString configPath = folder + QStringLiteral("/wp-config.php");
        if (QFileInfo::exists(configPath)) {
            const std::optional<QString> text = readText(configPath);
            // These are the words WordPress ships in wp-config-sample.php, so a configuration
            // freshly copied from it still has them. One remaining placeholder is enough for the
            // warning.
            if (text
                && (text->contains(u"database_name_here") || text->contains(u"username_here")
                    || text->contains(u"password_here")))
                issues.append(issue(S::warning,
                                    QStringLiteral("WordPress Database Credentials Are Placeholders"),
                                    QStringLiteral("Update DB_NAME, DB_USER, and DB_PASSWORD in "
                                                   "wp-config.php.")));
        } else {
            DoctorIssue config = issue(S::critical, QStringLiteral("WordPress Configuration Missing"),
                                       QStringLiteral("wp-config.php is required before WordPress "
                                                      "can connect to its database."));
            const QString samplePath = folder + QStringLiteral("/wp-config-sample.php");
            // The issue is reported either way, but gets its repair only when there is a sample to
            // copy.
            if (QFileInfo::exists(samplePath)) {
                config.fixTitle = QStringLiteral("Copy wp-config-sample.php");
                config.repair = DoctorIssue::Repair::file;
                config.fixAction = [self, samplePath, configPath] {
                    return finished(self
                                    && self->copyWordPressConfiguration(samplePath, configPath));
                };
            }
            issues.append(std::move(config));
        }
    }

    // As an info issue this costs 5 points: a site served over plain HTTP with no other finding
    // scores 95.
    if (!site.isSecured && servable) {
        DoctorIssue https = issue(S::info, QStringLiteral("Site Running Over Insecure HTTP"),
                                  QStringLiteral("HTTPS SSL wildcard certificate is disabled for "
                                                 "this domain."));
        https.fixTitle = QStringLiteral("Enable HTTPS (SSL)");
        https.repair = DoctorIssue::Repair::https;
        https.fixAction = [self, site] {
            return repair(self, &SiteDoctor::enableHTTPS, site);
        };
        issues.append(std::move(https));
    }
    return issues;
}
