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
    painter.setPen(isDown() ? p.text2 : p.accentTop);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace halyard
