// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/views/erdiagramlayout.h"

#include <QHash>
#include <QPixmap>
#include <QWidget>

#include <optional>

class QIODevice;

// The diagram itself: relation lines below the table cards, and the footer badge in the
// bottom-right corner. Painted in one pass (only what the exposed area needs), so that a schema
// of hundreds of tables scrolls smoothly; the same painting renders the exported image.
class ERDiagramCanvas final : public QWidget
{
    Q_OBJECT

public:
    explicit ERDiagramCanvas(QWidget *parent = nullptr);

    void setLayout(const ERDiagramLayout &layout);
    const ERDiagramLayout &diagramLayout() const { return m_layout; }
    void setSelectedTableId(const std::optional<QString> &id);

    QSize sizeHint() const override;
    // The grid with room for the badge below it.
    QSizeF canvasSize() const;
    // Where the badge is drawn, clear of every table.
    QRectF badgeFrame() const;
    // The whole canvas as PNG at twice its size in pixels (device pixel ratio 2).
    bool writePNG2x(QIODevice *device) const;

    static QString badgeText();

Q_SIGNALS:
    void nodeClicked(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void paintCanvas(QPainter &painter, const QRectF &exposed) const;
    void paintCard(QPainter &painter, const TableNode &node, const QRectF &frame) const;
    void paintBadge(QPainter &painter, const QRectF &badge) const;
    // The same few glyphs appear on every card: each is rendered once per colour and scale.
    const QPixmap &glyph(const QString &symbol, const QColor &color, int extent,
                         qreal devicePixelRatio) const;

    ERDiagramLayout m_layout;
    std::optional<QString> m_selected;
    mutable QHash<QString, QPixmap> m_glyphs;
};
