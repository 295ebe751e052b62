// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A one-line label that ends in an ellipsis when its text does not fit, instead of cutting
// the last letters off. It may be squeezed to any width. A path is better elided in the middle,
// so that its start and its last folder or file stay in view.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_mode; }
    // The text as drawn at the present width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode = Qt::ElideRight;
};

// A file path cut to `width` pixels where it must be: its folders lose their middle first, so
// that the file's name at the end (with a ":line" after it) stays whole while it fits beside an
// ellipsis; a name too wide for that loses its own middle.
QString elidedPath(const QString &path, const QFontMetrics &metrics, int width);
