// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class WrappingLabel;

// The placeholder of an empty list or pane: a symbol badge, a headline, an
// optional explanation and, when both a title and an action are given, one
// call-to-action button. Takes all the space it is offered and centres itself.
class EmptyStateView final : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyStateView(const QString &icon, const QString &title,
                            std::optional<QString> subtitle = std::nullopt,
                            std::optional<QString> ctaTitle = std::nullopt,
                            std::function<void()> ctaAction = {}, QWidget *parent = nullptr);

    QString icon() const { return m_icon; }
    void setIcon(const QString &icon);
    QString title() const;
    void setTitle(const QString &title);
    std::optional<QString> subtitle() const { return m_subtitle; }
    void setSubtitle(const std::optional<QString> &subtitle);
    std::optional<QString> ctaTitle() const { return m_ctaTitle; }
    void setCtaTitle(const std::optional<QString> &ctaTitle);
    void setCtaAction(std::function<void()> action);

private:
    void refresh();

    QString m_icon;
    std::optional<QString> m_subtitle;
    std::optional<QString> m_ctaTitle;
    std::function<void()> m_ctaAction;
    QWidget *m_badge = nullptr;
    QLabel *m_title = nullptr;
    WrappingLabel *m_subtitleLabel = nullptr;
    QWidget *m_ctaBox = nullptr;
    QPushButton *m_ctaButton = nullptr;
};
