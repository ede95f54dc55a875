/*
 * Implements a QLayout that owns its items and wraps them into lines through the static place
 * function. heightForWidth, sizeHint and setGeometry all call place on the items' size hints, so
 * the reported height always matches the frames actually set.
 */
#include "conversation/FlowRow.h"

#include <QWidget>

#include <algorithm>

namespace halyard {

// The spacing is rounded to whole pixels once, at construction.
FlowRow::FlowRow(qreal spacing, QWidget* parent) : QLayout(parent), m_gap(qRound(spacing))
{
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow()
{
    // The layout owns its items; taking index 0 until takeAt returns null deletes each one.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowRow::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowRow::takeAt(int index)
{
    // An out-of-range index returns null, which ends the destructor loop.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QList<QSize> FlowRow::sizes() const
{
    QList<QSize> out;
    for (QLayoutItem* item : m_items)
        out << item->sizeHint();
    return out;
}

QList<QRect> FlowRow::place(const QList<QSize>& sizes, int width, int spacing, QSize* total)
{
    // A width of zero or less falls back to kDefaultWidth (440).
    if (width <= 0)
        width = kDefaultWidth;
    QList<QRect> frames;
    int x = 0, y = 0, lineHeight = 0, widest = 0, lineWidth = 0;
    bool lineHasChild = false;
    for (const QSize& s : sizes) {
        // A line wraps only if it already holds a child, so an item wider than the width still
        // gets a line to itself. With width 100 and spacing 8, sizes 60 and 50 give x 0, then 68 +
        // 50 = 118 > 100, so the second item starts the next line.
        if (lineHasChild && x + s.width() > width) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
            lineHasChild = false;
        }
        frames << QRect(QPoint(x, y), s);
        lineWidth = x + s.width();
        widest = std::max(widest, lineWidth);
        x += s.width() + spacing;
        lineHeight = std::max(lineHeight, s.height());
        lineHasChild = true;
    }
    if (total)
        *total = QSize(std::min(width, widest), sizes.isEmpty() ? 0 : y + lineHeight);
    return frames;
}

int FlowRow::heightForWidth(int width) const
{
    QSize total;
    place(sizes(), width, m_gap, &total);
    return total.height();
}

QSize FlowRow::sizeHint() const
{
    QSize total;
    place(sizes(), kDefaultWidth, m_gap, &total);
    return total;
}

QSize FlowRow::minimumSize() const
{
    // A zero minimum lets the parent shrink the row; the real height comes from heightForWidth.
    return QSize(0, 0);
}

void FlowRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QList<QRect> frames = place(sizes(), rect.width(), m_gap);
    // place returns frames relative to the origin, so each frame is shifted to the layout rect
    // before it is set.
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(frames[i].translated(rect.topLeft()));
}

} // namespace halyard
