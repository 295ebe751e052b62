// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/errorpresenter.h"

#include "core/enumnames.h"
#include "core/filelogger.h"
#include "core/navigation.h"

#include <QTimer>

// Shows toasts and expires them. The public functions choose a type and a duration and pass them
// to show(), which adds the toast to a capped list, announces it by id and starts a timer that
// ends in dismiss(). An error given no action of its own falls back to defaultErrorAction(), which
// signals through the shared presenter whichever instance showed the toast.
QString toastTypeName(ToastType type)
{
    static constexpr auto names = std::to_array<EnumName<ToastType>>({
        {ToastType::info, u"info"},
        {ToastType::success, u"success"},
        {ToastType::warning, u"warning"},
        {ToastType::error, u"error"},
    });
    return enumName(names, type);
}

ErrorPresenter::ErrorPresenter(QObject *parent)
    : QObject(parent)
{ }

ErrorPresenter &ErrorPresenter::shared()
{
    static ErrorPresenter instance;
    return instance;
}

QUuid ErrorPresenter::showError(const QString &title, const QString &message,
                                const std::optional<QString> &actionTitle,
                                std::function<void()> action)
{
    if (!action)
        action = &defaultErrorAction;
    return show(ToastType::error, title, message, errorDuration, actionTitle, std::move(action));
}

QUuid ErrorPresenter::showErrorInFull(const QString &title, const QString &message)
{
    return show(ToastType::error, title, message, errorDuration, std::nullopt, &defaultErrorAction,
                true);
}

QUuid ErrorPresenter::showSuccess(const QString &title, const QString &message)
{
    return show(ToastType::success, title, message, successDuration);
}

QUuid ErrorPresenter::showWarning(const QString &title, const QString &message)
{
    return show(ToastType::warning, title, message, warningDuration);
}

QUuid ErrorPresenter::show(ToastType type, const QString &title, const QString &message,
                           double duration, const std::optional<QString> &actionTitle,
                           std::function<void()> action, bool wholeMessage)
{
    AppToast toast {QUuid::createUuid(),
                    title,
                    message,
                    type,
                    actionTitle,
                    std::move(action),
                    duration,
                    QDateTime::currentDateTime(),
                    wholeMessage};
    // Copied out because the toast is moved into the list before the signal, the timer and the
    // return value need its id.
    const QUuid id = toast.id;

    // Makes room first, so a fourth toast pushes out the oldest of three. Only toastRemoved is
    // emitted here; the activeToastsChanged below covers both the removal and the addition.
    if (m_activeToasts.size() >= maxToasts) {
        const QUuid oldest = m_activeToasts.takeFirst().id;
        Q_EMIT toastRemoved(oldest);
    }
    logDebug(u'[' + toastTypeName(toast.type) + QStringLiteral("] Toast: ") + toast.title
             + QStringLiteral(" - ") + toast.message);
    // Seconds to whole milliseconds: 6.5 becomes 6500. Read before the toast is moved away.
    const int durationMs = int(toast.duration * 1000);
    m_activeToasts.append(std::move(toast));
    Q_EMIT toastAdded(id);
    Q_EMIT activeToastsChanged();

    // Nothing cancels this: a toast closed earlier is simply not found.
    QTimer::singleShot(durationMs, Qt::PreciseTimer, this, [this, id] { dismiss(id); });
    return id;
}

void ErrorPresenter::dismiss(const QUuid &id)
{
    // Nothing is removed when the toast was closed earlier or pushed out by a newer one; returning
    // then keeps its removal from being announced twice.
    const auto removed = m_activeToasts.removeIf([&](const AppToast &t) { return t.id == id; });
    if (removed == 0)
        return;
    Q_EMIT toastRemoved(id);
    Q_EMIT activeToastsChanged();
}

void ErrorPresenter::defaultErrorAction()
{
    // Selected before the signal, so that a directly connected listener finds the section already
    // set.
    NavigationState::shared().setSelectedSection(AppSection::logs);
    Q_EMIT shared().logsRequested();
}
