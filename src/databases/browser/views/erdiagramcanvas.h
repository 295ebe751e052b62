// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/views/erdiagramlayout.h"

#include <QImage>
#include <QWidget>

#include <optional>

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
    // The whole canvas at twice its size in pixels (device pixel ratio 2).
    QImage render2x() const;

    static QString badgeText();

Q_SIGNALS:
    void nodeClicked(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void paintCanvas(QPainter &painter, const QRectF &exposed) const;
    void paintCard(QPainter &painter, const TableNode &node, const QRectF &frame) const;
    void paintBadge(QPainter &painter, const QSizeF &canvas) const;

    ERDiagramLayout m_layout;
    std::optional<QString> m_selected;
};
