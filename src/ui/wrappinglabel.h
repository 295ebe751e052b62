// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPalette>
#include <QWidget>

// Text that wraps at the width it is given (inside over-long words too, so it
// never asks for more width) and, with a line limit, ends its last line with an
// ellipsis. Its height follows its width.
class WrappingLabel final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit WrappingLabel(const QString &text = QString(), QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    // 0: no limit.
    int maximumLineCount() const { return m_maxLines; }
    void setMaximumLineCount(int lines);

    void setTextRole(QPalette::ColorRole role);
    // Horizontal alignment of each line: leading (the default), centre or trailing.
    void setAlignment(Qt::Alignment alignment);

    // Lines drawn at the current width, and whether text was cut off.
    int lineCount() const;
    bool isElided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Lines
    {
        int width = -1;
        QStringList texts;
        bool elided = false;
    };
    const Lines &linesFor(int width) const;

    QString m_text;
    int m_maxLines = 0;
    QPalette::ColorRole m_role = QPalette::WindowText;
    Qt::Alignment m_alignment = Qt::AlignLeading;
    mutable Lines m_cache;
};
