// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

enum class ToastType { info, success, warning, error };

// The case name that stands for the kind in the debug log.
QString toastTypeName(ToastType type);

struct AppToast
{
    QUuid id;
    QString title;
    QString message;
    ToastType type = ToastType::info;
    std::optional<QString> actionTitle;
    std::function<void()> action; // empty when the toast has none
    double duration = 0; // seconds
    QDateTime timestamp;
    // The card shows every line of the message rather than its first three: what it says
    // matters past them (why the settings were reset, and to what).
    bool wholeMessage = false;

    // The overlay shows the action button only when both are present.
    bool hasActionButton() const { return actionTitle.has_value() && bool(action); }
};

// Holds the toasts currently shown (oldest first, at most three) and removes
// each after its duration. Main thread only.
class ErrorPresenter final : public QObject
{
    Q_OBJECT

public:
    static constexpr double errorDuration = 6.5;
    static constexpr double successDuration = 3.5;
    static constexpr double warningDuration = 5.5;
    static constexpr int maxToasts = 3;

    explicit ErrorPresenter(QObject *parent = nullptr);
    static ErrorPresenter &shared();

    const QList<AppToast> &activeToasts() const { return m_activeToasts; }

    // Without an action the toast carries defaultErrorAction (it shows a button
    // only when an action title is given, usually "View Logs").
    QUuid showError(const QString &title, const QString &message,
                    const std::optional<QString> &actionTitle = std::nullopt,
                    std::function<void()> action = {});
    // An error without an action whose message is shown whole.
    QUuid showErrorInFull(const QString &title, const QString &message);
    QUuid showSuccess(const QString &title, const QString &message);
    QUuid showWarning(const QString &title, const QString &message);
    void dismiss(const QUuid &id);

    // Brings the main window's Logs section forward: selects it, and asks the shared presenter's
    // listener (the application) to show the main window, which the toast's own window may not be.
    static void defaultErrorAction();

Q_SIGNALS:
    void logsRequested();
    void toastAdded(const QUuid &id);
    void toastRemoved(const QUuid &id);
    void activeToastsChanged();

private:
    QUuid show(ToastType type, const QString &title, const QString &message, double duration,
               const std::optional<QString> &actionTitle = std::nullopt,
               std::function<void()> action = {}, bool wholeMessage = false);

    QList<AppToast> m_activeToasts;
};
