// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class QAbstractItemModel;

// A rounded rectangle filled and bordered in given colours, behind its child widgets.
class RoundedPanel : public QWidget
{
    Q_OBJECT

public:
    explicit RoundedPanel(QWidget *parent = nullptr);
    void setColors(const QColor &fill, const QColor &border);
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius = 8;
};

// Draws a log line in the monospaced font and secondary colour, optionally after its level dot.
class LogLineDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    LogLineDelegate(bool showLevel, const QFont &font, int horizontalPadding,
                    QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    bool m_showLevel;
    QFont m_font;
    int m_padding;
};

// A lazily drawn list of log lines of uniform height; Ctrl+C copies the selected lines.
class LogLineList final : public QListView
{
    Q_OBJECT

public:
    LogLineList(bool showLevel, const QFont &font, int horizontalPadding,
                QWidget *parent = nullptr);

    QString selectedText() const;
    // Space between the list's edge and its lines.
    void setPadding(int padding) { setViewportMargins(padding, padding, padding, padding); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
