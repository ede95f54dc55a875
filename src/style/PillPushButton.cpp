/*
 * Draws and sizes a pill-shaped button by handing its text, optional symbol and key cap, with the
 * shared theme's palette, to a PillButtonStyle member for both measuring and painting. Setters
 * that change content call updateGeometry so layouts ask sizeHint again, while setPrimary changes
 * only looks and just repaints.
 */
#include "style/PillPushButton.h"

#include "style/ThemeStore.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace halyard {

PillPushButton::PillPushButton(const QString& text, bool primary, QWidget* parent) : QAbstractButton(parent)
{
    m_style.primary = primary;
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void PillPushButton::setPrimary(bool primary)
{
    m_style.primary = primary;
    update();
}

void PillPushButton::setSymbolName(const QString& name)
{
    m_symbol = name;
    updateGeometry();
    update();
}

void PillPushButton::setKeyCap(const QString& key)
{
    m_keyCap = key;
    updateGeometry();
    update();
}

QSize PillPushButton::sizeHint() const
{
    const QSizeF s = m_style.sizeFor(text(), m_symbol, m_keyCap);
    // Rounds up so a fractional width is never cut short, e.g. 87.2 becomes 88.
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

bool PillPushButton::hitButton(const QPoint& pos) const
{
    QPainterPath shape;
    const qreal r = height() / 2.0;
    // A radius of half the height makes semicircular ends, so clicks in the corners outside the
    // pill do not press it.
    shape.addRoundedRect(QRectF(rect()), r, r);
    return shape.contains(pos);
}

void PillPushButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_style.paint(p, QRectF(rect()), text(), currentPalette(), isDown(), isEnabled(), m_symbol, m_keyCap);
}

} // namespace halyard
