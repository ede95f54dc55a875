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

BarButton::BarButton(const QString& id, BarUI* ui, QSizeF nominal, QMarginsF margin, QWidget* parent)
    : QAbstractButton(parent), m_ui(ui), m_id(id), m_nominal(nominal), m_margin(margin)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    if (m_ui) {
        connect(m_ui, &BarUI::hoveredChanged, this, &BarButton::retarget);
        m_lastHovered = hovered();
        m_scale = m_lastHovered ? hoverScale() : 1;
    }
    connect(this, &QAbstractButton::pressed, this, &BarButton::retarget);
    connect(this, &QAbstractButton::released, this, &BarButton::retarget);
    connect(this, &QAbstractButton::clicked, this, &BarButton::trigger);
}

QSize BarButton::sizeHint() const
{
    return QSize(int(std::ceil(m_nominal.width() + m_margin.left() + m_margin.right())),
                 int(std::ceil(m_nominal.height() + m_margin.top() + m_margin.bottom())));
}

bool BarButton::hovered() const { return m_ui && m_ui->isHovered(m_id); }

QRectF BarButton::nominalRect() const { return QRectF(QPointF(m_margin.left(), m_margin.top()), m_nominal); }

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

bool BarButton::hitButton(const QPoint& pos) const
{
    const QRectF r = nominalRect();
    const QPointF d = QPointF(pos) - r.center();
    return std::hypot(d.x() / (r.width() / 2), d.y() / (r.height() / 2)) <= 1.0;
}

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
    : BarButton(id, ui, QSizeF(38, 38), QMarginsF(6, 8, 8, 6), parent), m_icon(icon)
{
}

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

void paintRing(QPainter& p, const QRectF& r, bool hovered, const Palette& pal)
{
    p.setPen(Qt::NoPen);
    p.setBrush(pal.bg);
    p.drawEllipse(r);
    p.setBrush(pal.ringFill());
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hovered ? pal.accentStrokeHover() : pal.accentStroke(), 1));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace

void RingButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    paintRing(p, r, hovered(), pal);
    paintSymbol(p, QRectF(r.center() - QPointF(7, 7), QSizeF(14, 14)), m_icon, pal.text);
    if (m_badge > 0) {
        const QString n = QString::number(m_badge);
        const QFont f = uiFont(10, QFont::Bold);
        const qreal w = std::max(16.0, QFontMetricsF(f).horizontalAdvance(n) + 8);
        const QRectF b(r.right() + 5 - w, r.top() - 5, w, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(pal.blocked);
        p.drawRoundedRect(b, 8, 8);
        p.setPen(Qt::black);
        p.setFont(f);
        p.drawText(b, Qt::AlignCenter, n);
    } else if (m_status.isValid()) {
        const QRectF d(r.right() + 1 - 7, r.top() - 1, 7, 7);
        p.setPen(Qt::NoPen);
        p.setBrush(m_status);
        p.drawEllipse(d);
    }
}

// ---------------------------------------------------------------------------

PillButton::PillButton(const QString& id, const QString& symbol, BarUI* ui, QWidget* parent)
    : BarButton(id, ui, QSizeF(38, 20), QMarginsF(0, 5.5, 0, 5.5), parent), m_symbol(symbol)
{
    m_disc = hovered() ? 1 : 0;
}

void PillButton::hoverChanged(bool h)
{
    m_discAnim.start(m_disc, h ? 1 : 0, 0.16, Ease::outCubic(), [this](qreal v) {
        m_disc = v;
        update();
    });
}

bool PillButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void PillButton::paintBehind(QPainter& p, const QRectF& r, const Palette& pal)
{
    paintHoverDisc(p, r.center(), 30, m_disc, pal);
}

void PillButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    if (m_symbol.isEmpty()) {
        LogoGlyph::paint(p, QRectF(r.center() - QPointF(9.5, 9.5), QSizeF(19, 19)), pal);
        return;
    }
    const qreal s = 15.5;
    paintSymbol(p, QRectF(r.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), m_symbol, pal.text);
}

// ---------------------------------------------------------------------------

UpdateButton::UpdateButton(BarUI* ui, QWidget* parent)
    : BarButton(QStringLiteral("update"), ui, QSizeF(38, 38), QMarginsF(3, 3, 3, 3), parent)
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
    QColor fill = pal.working;
    fill.setAlphaF(hovered() ? 0.28f : 0.16f);
    QColor stroke = pal.working;
    stroke.setAlphaF(0.55f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(stroke, 1));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    if (m_busy) {
        // The small indeterminate wheel: a three-quarter arc turning once a second.
        const qreal turn = std::fmod(Clock::shared().now(), 1.0) * 360.0;
        const QRectF a(r.center() - QPointF(5.5, 5.5), QSizeF(11, 11));
        p.setPen(QPen(pal.text2, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(a, int(-turn * 16), int(270 * 16));
        return;
    }
    paintSymbol(p, QRectF(r.center() - QPointF(6, 6), QSizeF(12, 12)), QStringLiteral("arrow.down"), pal.working);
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

void MenuAnchor::mousePressEvent(QMouseEvent* e)
{
    // The menu opens on the press, like a menu button.
    e->accept();
    if (e->button() == Qt::LeftButton && onClick)
        onClick(this);
}

void MenuAnchor::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

MoreButton::MoreButton(BarUI* ui, QWidget* parent)
    : BarButton(QStringLiteral("more"), ui, QSizeF(38, 38), QMarginsF(3, 3, 3, 3), parent),
      m_anchor(new MenuAnchor(this))
{
    setAccessibleName(QString());
    m_anchor->setGeometry(nominalRect().toAlignedRect());
}

void MoreButton::resizeEvent(QResizeEvent*) { m_anchor->setGeometry(nominalRect().toAlignedRect()); }

void MoreButton::paintContent(QPainter& p, const QRectF& r, const Palette& pal)
{
    paintRing(p, r, hovered(), pal);
    paintSymbol(p, QRectF(r.center() - QPointF(7, 7), QSizeF(14, 14)), QStringLiteral("ellipsis"), pal.text);
}

// ---------------------------------------------------------------------------

LogoGlyph::LogoGlyph(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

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
    setFixedSize(int(kWidth) + 2, int(std::ceil(heightFor(int(m_pills.size())))) + 2);
    layoutPills();
    pill->show();
    return pill;
}

QRectF PillGroup::pillRect(const QPointF& capsule, int index, qreal grow)
{
    return QRectF(capsule.x(), capsule.y() + (kPad + index * (20 + kSpacing)) * grow, kWidth, 20);
}

QRectF PillGroup::pillFrame(int index) const { return pillRect(QPointF(1, 1), index, m_grow); }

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
        m_pills[i]->move(int(std::lround(f.x())), int(std::lround(f.y() - 5.5)));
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
    const QRectF cap(0.5, 0.5, kWidth + 1, (height() - 1) * m_grow);
    const QRectF body = cap.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.bg);
    p.drawRoundedRect(cap, cap.width() / 2, cap.width() / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(pal.accentBrush(cap), 1));
    p.drawRoundedRect(body, body.width() / 2, body.width() / 2);
}

} // namespace halyard
