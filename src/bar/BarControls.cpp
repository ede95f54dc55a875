/*
 * Paints and animates the bar's buttons and the pill stack. BarButton takes its size from a
 * nominal size plus margins, follows BarUI's hovered id and its own press state, and springs a
 * content scale toward a target. It paints a behind layer then a content layer: grow scales both,
 * the hover and press scale only the content. RingButton, PillButton, UpdateButton and MoreButton
 * supply their own content, hover disc or hit area. UpdateButton repaints from the shared
 * FrameSource while busy, and PillGroup stacks pills inside a capsule whose spacing follows grow.
 */
#include "bar/BarControls.h"

#include "bar/BarUI.h"
#include "bar/CleatSpinner.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace halyard {

// on runs from 0 to 1: the disc fades in while its radius grows from 70% to 100% of size/2. For
// size 20 and on 0.5 the radius is 10 × 0.85 = 8.5 at half opacity.
void paintHoverDisc(QPainter& p, const QPointF& centre, qreal size, qreal on, const Palette& pal)
{
    if (on <= 0)
        return;
    const qreal r = size / 2 * (0.7 + 0.3 * on);
    p.save();
    p.setOpacity(p.opacity() * on);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.hoverFill());
    p.drawEllipse(centre, r, r);
    p.restore();
}

// ---------------------------------------------------------------------------

BarButton::BarButton(const QString& id, BarUI* ui, const barstyle::RoundButton& look, QWidget* parent)
    : QAbstractButton(parent), m_ui(ui), m_id(id), m_nominal(look.size), m_margin(look.margin),
      m_hoverScale(look.hoverScale)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    // Without a BarUI the button never counts as hovered; with one, the starting scale matches the
    // current hover so nothing animates at creation.
    if (m_ui) {
        connect(m_ui, &BarUI::hoveredChanged, this, &BarButton::retarget);
        m_lastHovered = hovered();
        m_scale = m_lastHovered ? hoverScale() : 1;
    }
    connect(this, &QAbstractButton::pressed, this, &BarButton::retarget);
    connect(this, &QAbstractButton::released, this, &BarButton::retarget);
    connect(this, &QAbstractButton::clicked, this, &BarButton::trigger);
}

// Rounded up so fractional sizes are not clipped: a 28.5 wide nominal with margins of 2 and 2
// gives 33.
QSize BarButton::sizeHint() const
{
    return QSize(int(std::ceil(m_nominal.width() + m_margin.left() + m_margin.right())),
                 int(std::ceil(m_nominal.height() + m_margin.top() + m_margin.bottom())));
}

bool BarButton::hovered() const { return m_ui && m_ui->isHovered(m_id); }

QRectF BarButton::nominalRect() const { return QRectF(QPointF(m_margin.left(), m_margin.top()), m_nominal); }

// Both setters repaint only on a real change.
void BarButton::setFade(qreal opacity)
{
    if (opacity == m_fade)
        return;
    m_fade = opacity;
    update();
}

void BarButton::setGrow(qreal scale)
{
    if (scale == m_grow)
        return;
    m_grow = scale;
    update();
}

void BarButton::trigger()
{
    if (m_action)
        m_action();
}

// Runs on every hover change anywhere in BarUI and on press and release. hoverChanged() fires only
// when this button's own hover flips. A held, hovered button with hoverScale 1.1 targets 1.1 ×
// 0.92 = 1.012. Starting from the current m_scale lets an interrupted spring carry on without a
// jump.
void BarButton::retarget()
{
    const bool h = hovered();
    if (h != m_lastHovered) {
        m_lastHovered = h;
        hoverChanged(h);
    }
    // BarPress: a quick, slightly bouncy shrink while held.
    const qreal target = (h ? hoverScale() : 1.0) * (isDown() ? 0.92 : 1.0);
    m_scaleAnim.start(m_scale, target, Ease::springSeconds(0.2), Ease::spring(0.7), [this](qreal v) {
        m_scale = v;
        update();
    });
}

// An elliptic test on the nominal rect: the normalized distance from the centre must be at most 1.
// On a 28 wide circle, a point offset (10, 10) gives hypot(10/14, 10/14) ≈ 1.01, a miss, so the
// square's corners do not count.
bool BarButton::hitButton(const QPoint& pos) const
{
    const QRectF r = nominalRect();
    const QPointF d = QPointF(pos) - r.center();
    return std::hypot(d.x() / (r.width() / 2), d.y() / (r.height() / 2)) <= 1.0;
}

// The first transform, grow, applies to both layers about the rect's centre. The second, the hover
// and press scale, is added only for the content, so the layer behind does not bounce with a
// press.
void BarButton::paintEvent(QPaintEvent*)
{
    if (m_fade <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_fade);
    const Palette& pal = currentPalette();
    const QRectF r = nominalRect();
    p.translate(r.center());
    p.scale(m_grow, m_grow);
    p.translate(-r.center());
    paintBehind(p, r, pal);
    p.translate(r.center());
    p.scale(m_scale, m_scale);
    p.translate(-r.center());
    paintContent(p, r, pal);
}

// ---------------------------------------------------------------------------

RingButton::RingButton(const QString& id, const QString& icon, BarUI* ui, QWidget* parent)
    : BarButton(id, ui, barstyle::kRing.button, parent), m_icon(icon)
{
}

// Both setters repaint only on a change.
void RingButton::setBadge(int count)
{
    if (count == m_badge)
        return;
    m_badge = count;
    update();
}

void RingButton::setStatusColor(const QColor& c)
{
    if (c == m_status)
        return;
    m_status = c;
    update();
}

namespace {

// The fill is laid over the base, and the 1 px outline is inset half a pixel so it falls on pixel
// centres.
void paintRing(QPainter& p, const QRectF& r, bool hovered, const Palette& pal)
{
    const barstyle::Ring& st = barstyle::kRing;
    p.setPen(Qt::NoPen);
    p.setBrush(st.base(pal));
    p.drawEllipse(r);
    p.setBrush(st.fill(pal));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hovered ? st.strokeHover(pal) : st.stroke(pal), 1));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

QRectF symbolRect(const QRectF& r, qreal side)
{
    return QRectF(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
}

} // namespace

// A positive badge takes the corner; the status pip shows only when there is no badge and the
// colour is valid. The badge is at least minWidth wide, else the text width plus padding, and
// pinned to the top-right so it overhangs the ring.
void RingButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    const barstyle::Ring& st = barstyle::kRing;
    paintRing(p, r, hovered(), pal);
    paintSymbol(p, symbolRect(r, st.button.symbol), m_icon, pal.text);
    if (m_badge > 0) {
        const barstyle::Badge& b = st.badge;
        const QString n = QString::number(m_badge);
        const QFont f = uiFont(b.fontSize, QFont::Bold);
        const qreal w = std::max(b.minWidth, QFontMetricsF(f).horizontalAdvance(n) + b.padding);
        const QRectF box(r.right() + b.overhang - w, r.top() - b.overhang, w, b.height);
        p.setPen(Qt::NoPen);
        p.setBrush(b.fill(pal));
        p.drawRoundedRect(box, b.height / 2, b.height / 2);
        p.setPen(b.text(pal));
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, n);
    } else if (m_status.isValid()) {
        const barstyle::StatusPip& pip = st.pip;
        const QRectF d(r.right() + pip.overhang - pip.size, r.top() - pip.overhang, pip.size, pip.size);
        p.setPen(Qt::NoPen);
        p.setBrush(m_status);
        p.drawEllipse(d);
    }
}

// ---------------------------------------------------------------------------

PillButton::PillButton(const QString& id, const QString& symbol, BarUI* ui, QWidget* parent)
    : BarButton(id, ui, barstyle::kPill.button, parent), m_symbol(symbol)
{
    // The disc starts at its final value, so no fade runs at creation.
    m_disc = hovered() ? 1 : 0;
}

void PillButton::hoverChanged(bool h)
{
    // Starts from the current disc value so reversing mid-fade is smooth.
    m_discAnim.start(m_disc, h ? 1 : 0, barstyle::kPill.discSeconds, Ease::outCubic(), [this](qreal v) {
        m_disc = v;
        update();
    });
}

// Unlike the base's ellipse, the whole widget, margins included, takes the press.
bool PillButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void PillButton::paintBehind(QPainter& p, const QRectF& r, const Palette& pal)
{
    paintHoverDisc(p, r.center(), barstyle::kPill.hoverDisc, m_disc, pal);
}

void PillButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    const barstyle::Pill& st = barstyle::kPill;
    // An empty symbol means the logo mark is drawn instead.
    if (m_symbol.isEmpty()) {
        LogoGlyph::paint(p, symbolRect(r, st.logo), pal);
        return;
    }
    paintSymbol(p, symbolRect(r, st.button.symbol), m_symbol, pal.text);
}

// ---------------------------------------------------------------------------

UpdateButton::UpdateButton(BarUI* ui, QWidget* parent)
    : BarButton(QStringLiteral("update"), ui, barstyle::kUpdate.button, parent)
{
    setAccessibleName(QStringLiteral("Update Halyard"));
}

void UpdateButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    syncSpin();
    update();
}

UpdateButton::~UpdateButton()
{
    if (m_spin)
        FrameSource::shared().unsubscribe(m_spin);
}

void UpdateButton::showEvent(QShowEvent*) { syncSpin(); }
void UpdateButton::hideEvent(QHideEvent*)
{
    if (m_spin)
        FrameSource::shared().unsubscribe(m_spin);
    m_spin = 0;
}

// A frame subscription is held only while busy, visible and with reduced motion off; m_spin 0
// means none is held. Without one the wheel is painted but only redrawn on other repaints.
void UpdateButton::syncSpin()
{
    FrameSource& frames = FrameSource::shared();
    if (m_busy && isVisible() && !reduceMotionOn()) {
        if (!m_spin)
            m_spin = frames.subscribe(CleatSpinner::kFrame, [this] { update(); });
    } else if (m_spin) {
        frames.unsubscribe(m_spin);
        m_spin = 0;
    }
}

void UpdateButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    const barstyle::UpdateWheel& st = barstyle::kUpdate;
    QColor fill = st.tint(pal);
    fill.setAlphaF(float(hovered() ? st.fillAlphaHover : st.fillAlpha));
    QColor stroke = st.tint(pal);
    stroke.setAlphaF(float(st.strokeAlpha));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(stroke, 1));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    if (m_busy) {
        // The small indeterminate wheel: a three-quarter arc turning once a second.
        const qreal turn = std::fmod(Clock::shared().now(), st.turnSeconds) / st.turnSeconds * 360.0;
        p.setPen(QPen(st.wheelColour(pal), st.wheelPen, Qt::SolidLine, Qt::RoundCap));
        const QRectF a = symbolRect(r, st.wheel);
        p.drawArc(a, int(-turn * 16), int(270 * 16));
        return;
    }
    paintSymbol(p, symbolRect(r, st.button.symbol), QStringLiteral("arrow.down"), st.tint(pal));
}

// ---------------------------------------------------------------------------

MenuAnchor::MenuAnchor(QWidget* parent) : QAbstractButton(parent)
{
    setAccessibleName(QStringLiteral("More"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // An accessibility press arrives as a click.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick)
            onClick(this);
    });
}

// Overriding the release without the base class keeps QAbstractButton from emitting clicked on a
// mouse release, so a mouse press calls onClick once, not twice.
void MenuAnchor::mousePressEvent(QMouseEvent* e)
{
    // The menu opens on the press, like a menu button.
    e->accept();
    if (e->button() == Qt::LeftButton && onClick)
        onClick(this);
}

void MenuAnchor::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

// The anchor covers the nominal rect and takes its presses; the button's own accessible name is
// cleared, leaving "More" on the anchor.
MoreButton::MoreButton(BarUI* ui, QWidget* parent)
    : BarButton(QStringLiteral("more"), ui, barstyle::kMore, parent),
      m_anchor(new MenuAnchor(this))
{
    setAccessibleName(QString());
    m_anchor->setGeometry(nominalRect().toAlignedRect());
}

// Keeps the anchor over the nominal rect if the button is resized.
void MoreButton::resizeEvent(QResizeEvent*) { m_anchor->setGeometry(nominalRect().toAlignedRect()); }

void MoreButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    paintRing(p, r, hovered(), pal);
    paintSymbol(p, symbolRect(r, barstyle::kMore.symbol), QStringLiteral("ellipsis"), pal.text);
}

// ---------------------------------------------------------------------------

LogoGlyph::LogoGlyph(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

// The mark is 1.15 times the shorter side and centred, so it overflows the space slightly: a 20 ×
// 24 space gives a 23 px square.
void LogoGlyph::paint(QPainter& p, const QRectF& space, const Palette& pal)
{
    const qreal side = 1.15 * std::min(space.width(), space.height());
    paintCleatMark(p, QRectF(space.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), false, pal);
}

void LogoGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), currentPalette());
}

// ---------------------------------------------------------------------------

PillGroup::PillGroup(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

PillButton* PillGroup::add(PillButton* pill)
{
    pill->setParent(this);
    m_pills.append(pill);
    // The extra 2 px leave a 1 px border on each side, matching the (1, 1) origin used by
    // pillFrame.
    setFixedSize(int(barstyle::kPillStack.width) + 2, int(std::ceil(heightFor(int(m_pills.size())))) + 2);
    layoutPills();
    pill->show();
    return pill;
}

// Only the offset scales with grow, not the pill's height. With pad 4, pill 24, spacing 2, index 2
// and grow 1 the pill sits 56 below the capsule's top.
QRectF PillGroup::pillRect(const QPointF& capsule, int index, qreal grow)
{
    const barstyle::PillStack& st = barstyle::kPillStack;
    return QRectF(capsule.x(), capsule.y() + (st.pad + index * (st.pill + st.spacing)) * grow, st.width, st.pill);
}

QRectF PillGroup::pillFrame(int index) const { return pillRect(QPointF(1, 1), index, m_grow); }

// Unlike the buttons' setters this always repaints, and pushes the fade to every pill.
void PillGroup::setFade(qreal opacity)
{
    m_fade = opacity;
    for (auto* p : m_pills)
        p->setFade(opacity);
    update();
}

void PillGroup::setGrow(qreal scale)
{
    m_grow = scale;
    layoutPills();
    update();
}

void PillGroup::resizeEvent(QResizeEvent*) { layoutPills(); }

void PillGroup::layoutPills()
{
    for (int i = 0; i < m_pills.size(); ++i) {
        const QRectF f = pillFrame(i);
        // The button's top margin is subtracted so its nominal rect, not its widget edge, lands on
        // the frame; positions are rounded to whole pixels.
        m_pills[i]->move(int(std::lround(f.x())), int(std::lround(f.y() - barstyle::kPill.button.margin.top())));
    }
}

void PillGroup::paintEvent(QPaintEvent*)
{
    if (m_fade <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_fade);
    const Palette& pal = currentPalette();
    // The capsule's height shrinks or grows with grow, and a radius of half its width gives round
    // ends; the accent outline is drawn half a pixel inside it.
    const QRectF cap(0.5, 0.5, barstyle::kPillStack.width + 1, (height() - 1) * m_grow);
    const QRectF body = cap.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(barstyle::kPillStack.base(pal));
    p.drawRoundedRect(cap, cap.width() / 2, cap.width() / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(pal.accentBrush(cap), 1));
    p.drawRoundedRect(body, body.width() / 2, body.width() / 2);
}

} // namespace halyard
