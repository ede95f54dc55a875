/*
 * Sizes itself to its text plus 2 pixels and paints the text centred in the palette's working
 * colour. It switches to text2 while pressed and drops to 40% opacity when disabled. The palette
 * is read on every paint, so theme changes show at the next repaint.
 */
#include "style/LinkButton.h"

#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QPainter>

namespace halyard {

LinkButton::LinkButton(const QString& text, qreal size, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setFont(uiFont(size));
    setCursor(Qt::PointingHandCursor);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2, fm.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*)
{
    const Palette& p = currentPalette();
    QPainter painter(this);
    painter.setFont(font());
    // The accent is a translucent stroke colour; link text needs the solid one.
    painter.setPen(isDown() ? p.text2 : p.working);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace halyard
