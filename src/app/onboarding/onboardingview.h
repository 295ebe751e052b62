// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/onboarding/onboardingmodel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;

class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class ServiceManager;
class WrappingLabel;

namespace OnboardingWidgets {
class FeedbackLine;
class StatusCard;
class ProgressCard;
} // namespace OnboardingWidgets

// The first-run sheet: four steps (sites folder, certificate trust, command link, first start)
// under a header with a step counter, with Previous / Continue at its foot. It only draws its
// model and forwards the clicks; the main window puts it in its sheet and closes that sheet on
// finished(). The view never closes a window itself. The toasts raised while it is shown appear on
// it, above its buttons, since it lies over the window that would show them.
class OnboardingView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sheetWidth = 540;
    // The least height: the sheet grows where a step needs more, as far as its screen allows.
    static constexpr int sheetHeight = 440;
    // The headline of a start that succeeded while the sites' names resolve nowhere.
    static constexpr QStringView startedWithoutNamesTitle = u"Services started, but sites do not "
                                                            u"open by name yet";

    explicit OnboardingView(OnboardingDependencies deps, QWidget *parent = nullptr);
    ~OnboardingView() override;
    // The sheet on the application's shared managers, with the system folder dialog, the
    // running executable and ~/bin/calvora.
    static OnboardingView *createShared(QWidget *parent = nullptr);

    OnboardingModel &model() { return m_model; }

    // The parts tests click and read.
    QLabel *stepLabel() const { return m_stepLabel; }
    QPushButton *previousButton() const { return m_previousButton; }
    QPushButton *primaryButton() const { return m_primaryButton; }
    QPushButton *openButton() const { return m_openButton; }
    QWidget *startingIndicator() const { return m_startingRow; }
    QLineEdit *webrootField() const { return m_webrootField; }
    QPushButton *browseButton() const { return m_browseButton; }
    QString webrootErrorText() const;
    QPushButton *trustButton() const { return m_trustButton; }
    QString caFeedbackText() const;
    QPushButton *cliButton() const { return m_cliButton; }
    QString cliFeedbackText() const;
    QString trustDescription() const;
    QPushButton *startButton() const { return m_startButton; }
    QPushButton *retryButton() const { return m_retryButton; }
    // The status card of the last step (hidden while the progress card shows).
    QString cardTitle() const;
    QString cardDetail() const;
    // The card saying that the system cannot resolve the local domain; empty while hidden.
    QString resolverCardTitle() const;
    QString resolverCardDetail() const;
    bool isProgressCardVisible() const;
    QString progressStatusText() const;
    QString progressPercentText() const;
    // The bar's value as a fraction of 1.
    double progressBarFraction() const;
    // The "Create Sites Folder?" alert while it is open.
    QMessageBox *createFolderAlert() const { return m_alert; }

Q_SIGNALS:
    // "hasCompletedOnboarding" has just been stored as true.
    void finished();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildFoot();
    QVBoxLayout *beginStep(QWidget *pane, const QString &title, const QString &symbolName,
                           const QString &introText, WrappingLabel **intro = nullptr);
    QWidget *buildWebrootStep();
    struct OptionalStep
    {
        QString title;
        QString symbol;
        QString intro;
        QString optionalText;
        QString buttonName;
    };
    QWidget *buildOptionalStep(const OptionalStep &step, WrappingLabel **intro,
                               QPushButton **button, OnboardingWidgets::FeedbackLine **feedback);
    QWidget *buildTrustStep();
    QWidget *buildLinkStep();
    QWidget *buildStartStep();
    void refresh();
    // As tall as the shown step needs, within the screen, with the sheet that holds the view.
    void fitHeight();
    int neededHeight() const;
    void refreshTrustAndLink();
    void refreshStartStep();
    void refreshAlert();
    void applyColors();
    void tickSpinner();

    OnboardingModel m_model;
    ServiceManager *m_services = nullptr;

    QLabel *m_markSymbol = nullptr;
    QLabel *m_stepLabel = nullptr;
    QStackedWidget *m_steps = nullptr;
    QPushButton *m_previousButton = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QPushButton *m_openButton = nullptr;
    QWidget *m_startingRow = nullptr;
    // Room for the toasts above the foot while any show.
    QWidget *m_toastRoom = nullptr;
    QLabel *m_startingSpinner = nullptr;
    QLabel *m_startingText = nullptr;

    QList<QLabel *> m_titleSymbols;
    QList<WrappingLabel *> m_secondaryTexts;

    QLineEdit *m_webrootField = nullptr;
    QPushButton *m_browseButton = nullptr;
    OnboardingWidgets::FeedbackLine *m_webrootError = nullptr;

    WrappingLabel *m_trustText = nullptr;
    QPushButton *m_trustButton = nullptr;
    OnboardingWidgets::FeedbackLine *m_caFeedback = nullptr;
    QPushButton *m_cliButton = nullptr;
    OnboardingWidgets::FeedbackLine *m_cliFeedback = nullptr;

    OnboardingWidgets::StatusCard *m_statusCard = nullptr;
    OnboardingWidgets::StatusCard *m_resolverCard = nullptr;
    OnboardingWidgets::ProgressCard *m_progressCard = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_retryButton = nullptr;

    QPointer<QMessageBox> m_alert;
    QTimer *m_spinnerTimer = nullptr;
    int m_spinnerAngle = 0;
};
