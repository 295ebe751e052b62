// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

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
    // A colour worked out from the panel's palette each time it is painted, so that it follows a
    // switch between light and dark.
    using Colour = std::function<QColor(const QPalette &)>;

    explicit RoundedPanel(QWidget *parent = nullptr);
    void setColors(const QColor &fill, const QColor &border);
    void setColors(Colour fill, Colour border);
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Colour m_fill;
    Colour m_border;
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
