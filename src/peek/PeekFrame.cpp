/*
 * Puts the peek content in a zero-margin layout and paints the theme background behind it. In
 * rounded mode the widget's own background is translucent, a rounded path is filled and outlined
 * with a hairline, and the content is masked to that shape on every resize.
 */
#include "peek/PeekFrame.h"

#include "peek/PeekLogic.h"
#include "style/Marks.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace halyard {

PeekFrame::PeekFrame(QWidget* content, bool rounded, QWidget* parent)
    : QWidget(parent), m_content(content), m_rounded(rounded)
{
    // The background is translucent only in rounded mode, so the area outside the rounded corners
    // shows through.
    setAttribute(Qt::WA_TranslucentBackground, rounded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void PeekFrame::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    if (!m_rounded) {
        p.fillRect(rect(), pal.bg);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(r, peek::kCornerRadius);
    p.fillPath(shape, pal.bg);
    p.setPen(QPen(pal.hairline(), 1));
    p.drawPath(shape);
}

void PeekFrame::resizeEvent(QResizeEvent*)
{
    // Scrolled rows must not paint past the rounded corners.
    if (m_rounded && m_content) {
        // The mask is inset by one pixel, with a radius one smaller, so the content stays inside
        // the hairline border. It is rebuilt on each resize because the shape depends on the size.
        const QPainterPath shape = continuousRoundedRect(QRectF(m_content->rect()).adjusted(1, 1, -1, -1),
                                                         peek::kCornerRadius - 1);
        m_content->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
}

} // namespace halyard
