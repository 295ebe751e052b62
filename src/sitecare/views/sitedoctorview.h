// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "sitecare/sitedoctor.h"
#include "ui/systemcolors.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class ErrorPresenter;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SiteManager;

// The site detail pane's health card: project type, score, the issues of the last audit with
// their repair buttons. Audits by itself when it is first shown, whenever the site's identity,
// folder, PHP version, HTTPS setting or the registry's verdict on serving it changes and after
// each Composer or Artisan run; runs one repair at a time.
class SiteDoctorView final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString repairFailedSentence = QStringLiteral(
        "The repair did not complete. No site changes were reported as successful.");

    SiteDoctorView(SiteDoctor &doctor, SiteManager &sites, ErrorPresenter &presenter,
                   const Site &site, QWidget *parent = nullptr);

    void setSite(const Site &site);
    Site currentSite() const;
    QString auditKey() const;
    const std::optional<QUuid> &fixingIssueId() const { return m_fixingIssueId; }

    void runAudit();
    // What the audit reads changed behind the card's back (a command ran in the project, its
    // environment was saved): audits now when shown, else when next shown. Not during a repair,
    // which audits at its end.
    void auditAgain();
    void applyFix(const DoctorIssue &issue);

    // Green from 81, orange from 51, red at 50 and below.
    static SystemColor scoreColor(int score);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void auditWhenKeyChanged();
    // The card's frame and its rows take their colours from the palette: drawn again when the
    // scheme changes.
    void applyFrame();
    void rebuild();
    QWidget *issueRow(const DoctorIssue &issue);

    SiteDoctor &m_doctor;
    SiteManager &m_sites;
    ErrorPresenter &m_presenter;
    Site m_site;
    std::optional<QUuid> m_fixingIssueId;
    QString m_auditedKey;

    QLabel *m_typeChip = nullptr;
    QLabel *m_score = nullptr;
    QPushButton *m_auditButton = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    bool m_recolourPending = false;
};
