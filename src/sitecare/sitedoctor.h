// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "sites/siteprojecttype.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>

class ErrorPresenter;
class LaravelToolsManager;
class SiteManager;

enum class DoctorIssueSeverity { critical, warning, info };

// "CRITICAL", "WARNING", "INFO"; and back, nothing for any other text.
QString rawValue(DoctorIssueSeverity severity);
std::optional<DoctorIssueSeverity> severityFromRawValue(const QString &text);
// "Laravel", "WordPress", "PHP", "Static" (also what is shown); and back.
QString rawValue(SiteProjectType type);
std::optional<SiteProjectType> projectTypeFromRawValue(const QString &text);

// One fault a diagnosis found, with its one-click repair when there is one.
struct DoctorIssue
{
    // Which part of the application a repair hands its work to: a failed Composer or Artisan
    // run explains itself in the runner's output, anything else does not.
    enum class Repair { none, file, composer, artisan, https };

    QUuid id = QUuid::createUuid();
    QString title;
    QString description;
    DoctorIssueSeverity severity = DoctorIssueSeverity::info;
    std::optional<QString> fixTitle;
    // True when the repair succeeded; never throws.
    std::function<QCoro::Task<bool>()> fixAction;
    Repair repair = Repair::none;

    bool hasFix() const { return fixTitle.has_value() && bool(fixAction); }
};

// Audits one site for the usual faults of Laravel, WordPress and plain PHP projects, scores it
// and offers repairs. One shared instance, main-thread confined; a diagnosis runs in one pass
// without suspending, so two never interleave.
class SiteDoctor final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDiagnosing READ isDiagnosing NOTIFY isDiagnosingChanged)
    Q_PROPERTY(int healthScore READ healthScore NOTIFY healthScoreChanged)

public:
    static constexpr int criticalPoints = 35;
    static constexpr int warningPoints = 15;
    static constexpr int infoPoints = 5;
    static inline const QString errorDomain = QStringLiteral("CalvoraSiteDoctor");

    SiteDoctor(SiteManager &sites, LaravelToolsManager &tools, ErrorPresenter &presenter,
               QObject *parent = nullptr);
    ~SiteDoctor() override;
    static SiteDoctor &shared();

    bool isDiagnosing() const { return m_isDiagnosing; }
    const QList<DoctorIssue> &issues() const { return m_issues; }
    int healthScore() const { return m_healthScore; }
    SiteProjectType projectType() const { return m_projectType; }
    const std::optional<QUuid> &diagnosedSiteId() const { return m_diagnosedSiteId; }
    const std::optional<QString> &lastRepairError() const { return m_lastRepairError; }
    void setLastRepairError(const std::optional<QString> &error);

    static SiteProjectType detectProjectType(const QString &folder)
    {
        return detectSiteProjectType(folder);
    }
    static int score(const QList<DoctorIssue> &issues);

    // Audits the registry's live record of the site (the given one when it has gone) and
    // publishes the result. Never fails.
    void diagnose(const Site &site);

    // Records, logs and shows a repair's own failure; returns false for the repair to return.
    bool reportRepairFailure(const QString &operation, const QString &message);

    // The repairs the issues carry; each returns true when it succeeded and never throws.
    QCoro::Task<bool> repairEnvironmentFile(bool copyExample, QString examplePath,
                                            QString envPath, Site site);
    QCoro::Task<bool> generateApplicationKey(Site site);
    QCoro::Task<bool> installComposerDependencies(Site site);
    bool createSQLiteDatabase(const QString &databasePath);
    bool copyWordPressConfiguration(const QString &samplePath, const QString &configPath);
    QCoro::Task<bool> enableHTTPS(Site site);

    LaravelToolsManager &tools() const { return m_tools; }

Q_SIGNALS:
    void isDiagnosingChanged();
    void issuesChanged();
    void healthScoreChanged();
    void projectTypeChanged();
    void diagnosedSiteIdChanged();
    void lastRepairErrorChanged();

private:
    QList<DoctorIssue> runChecks(const Site &site, SiteProjectType type);
    void setIssues(QList<DoctorIssue> issues);
    void setHealthScore(int score);
    void setDiagnosing(bool diagnosing);

    SiteManager &m_sites;
    LaravelToolsManager &m_tools;
    ErrorPresenter &m_presenter;

    bool m_isDiagnosing = false;
    QList<DoctorIssue> m_issues;
    int m_healthScore = 100;
    SiteProjectType m_projectType = SiteProjectType::staticSite;
    std::optional<QUuid> m_diagnosedSiteId;
    std::optional<QString> m_lastRepairError;
};
