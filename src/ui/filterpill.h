// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

// A selectable filter chip with an optional item count. Pressing it emits
// clicked(); whether that selects it is the caller's decision.
class FilterPill final : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)

public:
    explicit FilterPill(const QString &title, std::optional<int> count = std::nullopt,
                        bool selected = false, const QColor &tint = QColor(),
                        QWidget *parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString &title);

    std::optional<int> count() const { return m_count; }
    void setCount(std::optional<int> count);
    // The count as drawn: a plain decimal integer, empty when there is none.
    QString countText() const;

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    // The chip's colour while selected; an invalid colour uses the palette's highlight.
    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void titleChanged();
    void countChanged();
    void selectedChanged(bool selected);
    void tintChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor effectiveTint() const;
    QSizeF countCapsuleSize() const;
    void contentChanged();

    std::optional<int> m_count;
    bool m_selected = false;
    QColor m_tint;
};
