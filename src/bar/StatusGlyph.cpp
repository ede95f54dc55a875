/*
 * Shows one agent status as a small widget. For "working" it hosts a CleatSpinner child that does
 * all the drawing. Otherwise it paints the mark itself through the static paint, which other views
 * call too. sync creates or deletes the spinner as the status enters or leaves "working" and
 * applies the stale fade to it; setStatus and setStale call it only on a real change.
 */
#include "bar/StatusGlyph.h"

#include "bar/CleatSpinner.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace halyard {

StatusGlyph::StatusGlyph(const QString& status, qreal size, QWidget* parent)
    : QWidget(parent), m_status(status), m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The mark rounded up plus kMargin on both sides: a 9-point mark gives 9 + 8 = 17.
    const int side = int(std::ceil(size)) + 2 * kMargin;
    setFixedSize(side, side);
    sync();
}

QSize StatusGlyph::sizeHint() const { return size(); }

void StatusGlyph::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    sync();
    update();
}

void StatusGlyph::setTip(const QString& tip)
{
    if (toolTip() != tip) {
        setToolTip(tip);
        setAccessibleName(tip);
    }
}

void StatusGlyph::setStale(bool stale)
{
    if (stale == m_stale)
        return;
    m_stale = stale;
    sync();
    update();
}

void StatusGlyph::sync()
{
    const bool working = m_status == QLatin1String("working");
    if (working && !m_spinner) {
        m_spinner = new CleatSpinner(currentPalette().working, lineWidthFor(m_size), this);
        // Centres the mark in the spinner: with a 17-point widget and a 9-point mark, 4 + (17 − 8
        // − 9) / 2 = 4.
        m_spinner->setInset(kMargin + (width() - 2 * kMargin - m_size) / 2);
        m_spinner->setGeometry(rect());
        m_spinner->show();
    } else if (!working && m_spinner) {
        m_spinner->hide();
        m_spinner->deleteLater();
        // Cleared at once, so a sync before the deferred delete sees no spinner and can make a new
        // one.
        m_spinner = nullptr;
    }
    if (m_spinner) {
        QColor c = currentPalette().working;
        // A stale spinner runs at 0.4 alpha and stands still, matching the opacity paintEvent
        // gives the painted marks.
        c.setAlphaF(m_stale ? float(kStaleOpacity) : 1.0f);
        m_spinner->setColor(c);
        m_spinner->setStopped(m_stale);
    }
}

void StatusGlyph::paint(QPainter& p, const QRectF& square, const QString& status, const Palette& pal)
{
    const qreal size = square.width();
    // 17% of the size, never under 1.4: a 9-point mark gets 1.53. The ring is inset by half the
    // line so the stroke stays inside square.
    const qreal lw = lineWidthFor(size);
    const QRectF ring = square.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (status == QLatin1String("working")) {
        // A still frame of the spinner, for views that paint the mark themselves.
        CleatSpinner::paint(p, square, pal.working, lw, 45);
    } else if (status == QLatin1String("offline")) {
        p.setPen(QPen(pal.danger, lw));
        p.drawEllipse(ring);
    } else if (status.isEmpty() || status == QLatin1String("idle") || status == QLatin1String("unknown")) {
        p.setPen(QPen(statusColor(pal, status), lw));
        p.drawEllipse(ring);
    } else {
        const QColor c = statusColor(pal, status);
        // A soft glow of radius 3.5 around the ring.
        const qreal outer = size / 2 + 3.5;
        QRadialGradient g(square.center(), outer);
        QColor c0 = c, c1 = c;
        c0.setAlphaF(0.75 * 0.45);
        c1.setAlpha(0);
        g.setColorAt(0, c0);
        // Solid at 0.3375 alpha out to the ring's radius, then fading to nothing at outer; for
        // size 9 this stop is 4.5 / 8 ≈ 0.56.
        g.setColorAt((size / 2) / outer, c0);
        g.setColorAt(1, c1);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(square.center(), outer, outer);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, lw));
        p.drawEllipse(ring);
        // The centre dot is 36% of the mark: about 3.2 points for a 9-point mark.
        const qreal dot = 0.36 * size;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(square.center(), dot / 2, dot / 2);
    }
    p.restore();
}

void StatusGlyph::paintEvent(QPaintEvent*)
{
    // With a spinner, the child draws the mark; painting here too would draw it twice.
    if (m_spinner)
        return;
    QPainter p(this);
    if (m_stale)
        p.setOpacity(kStaleOpacity);
    const QRectF square(QPointF(width() - m_size, height() - m_size) / 2, QSizeF(m_size, m_size));
    paint(p, square, m_status, currentPalette());
}

} // namespace halyard
