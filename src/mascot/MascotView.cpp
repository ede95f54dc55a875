/*
 * Lays out, paints and animates the mascot card. mascotLayout turns a card and the widget size
 * into rectangles, and both painting and clicks use it, so the clickable area matches what is
 * drawn. outChanged runs two animations: m_slide, where 0 is fully in and 1 fully out, and m_hop,
 * a lift and tilt of the tile that rises after kHopDelay and settles after kHopHold.
 */
#include "mascot/MascotView.h"

#include "mascot/MascotUI.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/ThemeStore.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace halyard {

namespace {

QFont nameFont(const MascotStyle& st) { return uiFont(st.nameFont, QFont::DemiBold); }
QFont hintFont(const MascotStyle& st) { return uiFont(st.hintFont); }
const QString kHint = QStringLiteral("to reply");

} // namespace

// The text width is the wider of the name line and the row of caps plus hint, capped by the room
// left beside the tile. The card's width follows its content, and its height is capped at the
// widget height minus 1.
MascotLayout mascotLayout(const MascotCard& card, const QSizeF& size, const MascotStyle& st)
{
    const QFontMetricsF nameFm(nameFont(st)), hintFm(hintFont(st));
    const QString line = mascotLine(card.name, card.more);
    double keysWidth = 0, keysHeight = 0;
    QList<QSizeF> caps;
    for (const QString& k : card.keys) {
        caps << kbdSize(k);
        // Each cap adds its width plus keySpacing, trailing one included, so the hint starts one
        // spacing after the last cap.
        keysWidth += caps.last().width() + st.keySpacing;
        keysHeight = std::max(keysHeight, caps.last().height());
    }
    const double hintWidth = hintFm.horizontalAdvance(kHint);
    const double maxText = size.width() - st.padLeading - st.tile - st.spacing - st.padTrailing - 1;
    const double textWidth = std::min(maxText, std::max(nameFm.horizontalAdvance(line), keysWidth + hintWidth));
    // The second row is as tall as the taller of the caps and the hint.
    const double second = std::max(keysHeight, hintFm.height());
    const double textHeight = nameFm.height() + st.lineSpacing + second;
    const double w = st.padLeading + st.tile + st.spacing + textWidth + st.padTrailing;
    const double h = std::min(size.height() - 1, std::max(st.tile, textHeight) + 2 * st.padVertical);

    MascotLayout l;
    // Anchored to the bar's side with a half-pixel inset, so the 1 px hairline stays inside the
    // widget; centred vertically.
    const double x = card.fromLeft ? 0.5 : size.width() - w - 0.5;
    l.card = QRectF(x, (size.height() - h) / 2, w, h);
    l.tile = QRectF(l.card.left() + st.padLeading, l.card.center().y() - st.tile / 2, st.tile, st.tile);
    const double tx = l.tile.right() + st.spacing;
    const double ty = l.card.center().y() - textHeight / 2;
    l.name = QRectF(tx, ty, textWidth, nameFm.height());
    double kx = tx;
    const double ky = l.name.bottom() + st.lineSpacing;
    for (const QSizeF& c : caps) {
        l.keys << QRectF(kx, ky + (second - c.height()) / 2, c.width(), c.height());
        kx += c.width() + st.keySpacing;
    }
    // The hint gets whatever text width is left and clamps to 0 when the caps already fill it.
    l.hint = QRectF(kx, ky, std::max(0.0, tx + textWidth - kx), second);
    return l;
}

MascotView::MascotView(MascotUI& ui, std::function<void()> onTap, Clock& clock, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_onTap(std::move(onTap)), m_clock(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(QStringLiteral("Open in the Inbox"));
    // The slide starts at its target, so a new view shows the current state without animating.
    m_slide = m_ui.out() ? 0 : 1;
    connect(&m_ui, &MascotUI::outChanged, this, &MascotView::outChanged);
    connect(&m_ui, &MascotUI::cardChanged, this, &MascotView::sync);
    sync();
}

void MascotView::sync()
{
    setAccessibleName(m_ui.out() ? mascotLine(m_ui.card().name, m_ui.card().more) : QString());
    update();
}

void MascotView::outChanged()
{
    const auto step = [this](qreal v) {
        m_slide = v;
        update();
    };
    // Pending hop steps from an earlier show are cancelled so hops don't stack.
    m_hopUp.cancel();
    m_hopDown.cancel();
    if (m_ui.out()) {
        // In: a spring to 0; after kHopDelay (0.3 s) the tile hops up, and after kHopHold (0.35 s)
        // more it settles.
        m_slideAnim.start(m_slide, 0, Ease::springSeconds(0.42), Ease::spring(0.62), step);
        m_hopUp = m_clock.after(mascot::kHopDelay, this, [this] {
            m_hopTarget = true;
            m_hopAnim.start(m_hop, 1, Ease::springSeconds(0.25), Ease::spring(0.3), [this](qreal v) {
                m_hop = v;
                update();
            });
            m_hopDown = m_clock.after(mascot::kHopHold, this, [this] {
                m_hopTarget = false;
                m_hopAnim.start(m_hop, 0, Ease::springSeconds(0.3), Ease::spring(0.55), [this](qreal v) {
                    m_hop = v;
                    update();
                });
            });
        });
    } else {
        // Out: the hop is cleared at once, and the card slides to 1 over kOutSeconds (0.28 s),
        // easing in.
        m_hopTarget = false;
        m_hopAnim.stop();
        m_hop = 0;
        m_slideAnim.start(m_slide, 1, mascot::kOutSeconds, QEasingCurve(QEasingCurve::InCubic), step);
    }
    sync();
}

void MascotView::mousePressEvent(QMouseEvent* event)
{
    const MascotLayout l = mascotLayout(m_ui.card(), size());
    // Only presses inside the drawn card count, and only while it is out, not on the transparent
    // rest of the widget.
    if (m_ui.out() && l.card.contains(event->position()) && m_onTap)
        m_onTap();
}

void MascotView::paintEvent(QPaintEvent*)
{
    // Fully out means nothing is painted.
    if (m_slide >= 1)
        return;
    const MascotStyle& st = kMascotStyle;
    const Palette& pal = currentPalette();
    const MascotCard& card = m_ui.card();
    const MascotLayout l = mascotLayout(card, size());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Opacity and offset both follow m_slide: at 0.5 the card is half opaque and shifted by half
    // of st.slide.
    p.setOpacity(1 - m_slide);
    // Enters from the bar's side: leftwards from the right edge, or rightwards from the left.
    p.translate((card.fromLeft ? -1 : 1) * st.slide * m_slide, 0);

    p.setPen(QPen(pal.hairline(), 1));
    p.setBrush(pal.bg);
    p.drawRoundedRect(l.card, st.radius, st.radius);

    p.save();
    // Transforms are made about the tile's centre, so the hop lifts and tilts it around its
    // middle; the tilt mirrors with the side.
    p.translate(l.tile.center());
    p.translate(0, -st.hopLift * m_hop);
    p.rotate((card.fromLeft ? 1 : -1) * st.hopTilt * m_hop);
    const QRectF tile(-st.tile / 2, -st.tile / 2, st.tile, st.tile);
    paintKindTile(p, tile, card.kind, card.tarn, pal);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.done);
    // The done dot sits at the tile's top-right corner, pushed out by dotOffset.
    p.drawEllipse(QRectF(tile.right() - st.dot + st.dotOffset, tile.top() - st.dotOffset, st.dot, st.dot));
    p.restore();

    p.setPen(pal.text);
    p.setFont(nameFont(st));
    const QFontMetricsF fm(nameFont(st));
    // The line is elided to the name rectangle's width.
    p.drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(mascotLine(card.name, card.more), Qt::ElideRight, l.name.width()));
    // l.keys was built from card.keys, so both have the same count.
    for (int i = 0; i < l.keys.size(); ++i)
        paintKbd(p, l.keys[i], card.keys[i], pal);
    p.setPen(pal.text3);
    p.setFont(hintFont(st));
    p.drawText(l.hint, Qt::AlignLeft | Qt::AlignVCenter, kHint);
}

} // namespace halyard
