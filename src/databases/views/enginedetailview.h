// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dbpresentation.h"
#include "dbviewparts.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class ConfigStore;
class DatabaseManager;
class DatabasesPaneView;
class Desktop;
class ErrorPresenter;
class QVBoxLayout;
struct Site;

// The detail of the selected kind in the Databases section: a header with the kind's symbol,
// title, status pill, port line and client button, then exactly one card for the state of the
// service (running outside the application, running, the Reverb project, a failed start,
// stopped, not installed). It holds no state: every refresh builds it anew from the manager.
class EngineDetailView final : public QWidget
{
    Q_OBJECT

public:
    enum class Card { externalInstance, running, reverbProject, startFailure, stopped, install };
    struct Context
    {
        DatabaseManager &databases;
        DatabasesPaneView &pane;
        ConfigStore &config;
        Desktop &desktop;
        ErrorPresenter &presenter;
    };

    EngineDetailView(Context context, QWidget *parent = nullptr);

    void refresh(DatabaseKind kind);
    DatabaseKind kind() const { return m_kind; }
    Card card() const { return m_card; }
    static Card cardFor(const DbServicePresentation &state);

    // The actions behind the cards' buttons.
    void copyCredential(const QString &value, const QString &label);
    void copyHomebrewInstallCommand();
    void openTerminal();
    // The Adminer site under the local domain, with the web port when it is not the standard one.
    QUrl adminerUrl() const;
    QString adminerTitle() const;
    void openWebAdminer();

    // The snippet as shown: the keys the servers run with are masked.
    static QString maskedSnippet(const QString &snippet, const QStringList &secrets);
    static QString mask(const QString &secret);

private:
    QWidget *header(const DbServicePresentation &state);
    QWidget *credentialsPanel(DatabaseKind kind);
    QWidget *credentialField(const QString &label, const QString &value, bool secret);
    QWidget *snippetBox(DatabaseKind kind);
    QStringList secretsOf(DatabaseKind kind);
    void addSnippetSection(QVBoxLayout *layout, DatabaseKind kind);
    void addExternalInstanceCard(QVBoxLayout *layout, const DbServicePresentation &state);
    void addRunningCard(QVBoxLayout *layout, const DbServicePresentation &state);
    QWidget *actionRow(const DbServicePresentation &state, bool running);
    void addStoppedSection(QVBoxLayout *layout, const DbServicePresentation &state);
    QWidget *startFailureCard(const DbServicePresentation &state);
    QWidget *libraryIssueCard(const DbServicePresentation &state);
    QWidget *failureActions(const DbServicePresentation &state);
    void addInstallCard(QVBoxLayout *layout, const DbServicePresentation &state);
    QWidget *homebrewRequiredCard(const DbServicePresentation &state);
    QWidget *homebrewHelpActions(const QString &copyLabel);
    QWidget *homebrewNotice(const QString &symbolName, const QString &title,
                            const QString &explanation, const QString &copyLabel);
    QWidget *versionGroup(const DbServicePresentation &state);
    QWidget *quickInstallControls(const DbServicePresentation &state);
    // The install button, and its progress row while an installation runs.
    void addInstallButton(QVBoxLayout *layout, const DbServicePresentation &state,
                          const QString &title, DbViewParts::ControlSize size,
                          const std::optional<QString> &formula, const QString &waiting);
    QWidget *progressBox(const QString &text);
    void addReverbCard(QVBoxLayout *layout, const DbServicePresentation &state);
    QWidget *reverbProjectPicker(const std::optional<Site> &chosen);
    QWidget *reverbActions(const std::optional<Site> &chosen, const std::optional<QString> &issue);

    void reinstall(DatabaseKind kind, const QString &formula);
    void installFormula(DatabaseKind kind, const std::optional<QString> &formula);

    Context m_context;
    DatabaseKind m_kind = DatabaseKind::mysql;
    Card m_card = Card::install;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};
