/*
 * Chooses the pill's line (a notice beats a confirmation), places the pill inside its panel and
 * animates it. sync() compares the model's line with the last one seen and picks one of three
 * paths. When the line disappears, presence animates to 0 while m_shown keeps the old text so it
 * can fade. When a line arrives from nothing, m_shown takes it at once and presence animates to 1.
 * When the line changes while visible, the old line moves to m_previous and m_change cross-fades
 * the two. pillRect() and paintEvent() read these values on each frame.
 */
#include "bar/HudView.h"

#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QFontMetricsF>
#include <QPainter>

namespace halyard {

std::optional<HudLine> hudLine(const std::optional<QString>& notice, const std::optional<QString>& confirmation)
{
    if (notice)
        return HudLine{QStringLiteral("xmark"), true, *notice};
    if (confirmation)
        return HudLine{QStringLiteral("checkmark"), false, *confirmation};
    return std::nullopt;
}

QRectF hudFallbackFrame(const std::optional<QRectF>& vf)
{
    // The pill's right edge sits 70 points inside the frame's right edge. For example, with right
    // = 1440, x = 1440 − 360 − 70 = 1010. Without a frame, the fixed point (−30, 80) is used.
    const double x = vf ? vf->right() - kHudWidth - 70 : -30;
    // 80 points above the bottom of the visible frame.
    const double y = vf ? vf->bottom() - 80 - kHudHeight : 80;
    return QRectF(x, y, kHudWidth, kHudHeight);
}

QRectF hudPillRect(const QSizeF& panel, qreal width, qreal height, bool nearLeft, qreal slide)
{
    const qreal y = (panel.height() - height) / 2;
    // The 0.5 inset keeps the 1-point border stroke inside the panel. slide pushes the pill
    // towards the bar: leftwards on the left, rightwards on the right. For example, with panel
    // width 360, pill width 200 and slide 18, x = 360 − 200 − 0.5 + 18 = 177.5.
    return nearLeft ? QRectF(0.5 - slide, y, width, height) : QRectF(panel.width() - width - 0.5 + slide, y, width, height);
}

namespace {

// Leading and trailing padding, glyph size and glyph-to-text gap, shared by measuring and
// painting.
constexpr qreal kPad = 14;
constexpr qreal kSymbol = 11;
constexpr qreal kGap = 8;

QFont hudFont() { return uiFont(13, QFont::Medium); }

QString shownText(const HudLine& line, qreal room)
{
    // Newlines become spaces so a multi-line message stays on one line, which is then elided on
    // the right to fit room.
    return QFontMetricsF(hudFont()).elidedText(QString(line.text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                               Qt::ElideRight, room);
}

} // namespace

HudView::HudView(AppModel& model, std::function<bool()> nearLeft, QWidget* parent)
    : QWidget(parent), m_model(model), m_nearLeft(std::move(nearLeft))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &AppModel::noticeChanged, this, &HudView::sync);
    connect(&model, &AppModel::confirmationChanged, this, &HudView::sync);
    // Built with a line (a theme change, a render): in sight at once.
    m_line = m_shown = hudLine(m_model.notice(), m_model.confirmation());
    m_presence = m_line ? 1 : 0;
    setAccessibleName(m_line ? m_line->text : QString());
}

void HudView::sync()
{
    const auto line = hudLine(m_model.notice(), m_model.confirmation());
    // An unchanged line, such as a repeated signal, leaves the running animations alone.
    if (line == m_line)
        return;
    m_line = line;
    setAccessibleName(line ? line->text : QString());
    const auto repaint = [this](qreal) { update(); };
    if (!line) {
        // m_shown is kept while presence falls, so the leaving pill still draws its last text.
        m_presenceAnim.start(m_presence, 0, kHudLeave, Ease::outCubic(), [this, repaint](qreal v) {
            m_presence = v;
            repaint(v);
        });
        return;
    }
    // Nothing drawn, already leaving, or fully gone all count as a fresh entrance, not a text
    // change.
    if (!m_shown || m_presenceAnim.target() == 0 || m_presence <= 0) {
        // Coming (or coming back while it went): no old text to give way.
        m_shown = line;
        m_previous.reset();
        m_change = 1;
        m_changeAnim.stop();
        m_presenceAnim.start(m_presence, 1, kHudEnter, Ease::outCubic(), [this, repaint](qreal v) {
            m_presence = v;
            repaint(v);
        });
        return;
    }
    m_previous = m_shown;
    m_shown = line;
    // m_change runs from 0 to 1. paintEvent fades m_previous out by 1 − m_change and fades m_shown
    // in by m_change.
    m_changeAnim.start(0, 1, kHudChange, Ease::outCubic(), [this, repaint](qreal v) {
        m_change = v;
        repaint(v);
    });
}

qreal HudView::pillWidth(const HudLine& line) const
{
    // Must match the room used in paintContent so the measured width equals the drawn text. With a
    // 360-wide view: 360 − 28 − 11 − 8 − 2 = 311.
    const qreal room = width() - 2 * kPad - kSymbol - kGap - 2;
    return kPad + kSymbol + kGap + QFontMetricsF(hudFont()).horizontalAdvance(shownText(line, room)) + kPad;
}

QRectF HudView::pillRect() const
{
    if (!m_shown)
        return {};
    qreal w = pillWidth(*m_shown);
    // Width moves linearly from the old text's width to the new one's. For example, old 200 and
    // new 260 at m_change 0.5 gives 230.
    if (m_previous && m_change < 1)
        w = pillWidth(*m_previous) + (w - pillWidth(*m_previous)) * m_change;
    // 9 points above and below the taller of glyph and font.
    const qreal h = std::max(kSymbol, QFontMetricsF(hudFont()).height()) + 2 * 9;
    // Presence 0 gives the full kHudSlide offset and presence 1 gives none. An empty nearLeft
    // callback means the right side.
    return hudPillRect(size(), w, h, m_nearLeft && m_nearLeft(), (1 - m_presence) * kHudSlide);
}

void HudView::paintContent(QPainter& p, const QRectF& pill, const HudLine& line, qreal opacity) const
{
    const Palette& pal = currentPalette();
    p.setOpacity(opacity);
    // The glyph is vertically centred at the pill's leading padding.
    const QRectF glyph(pill.left() + kPad, pill.center().y() - kSymbol / 2, kSymbol, kSymbol);
    // Notices take the danger colour and confirmations the done colour.
    paintSymbol(p, glyph, line.symbol, line.danger ? pal.danger : pal.done);
    p.setFont(hudFont());
    p.setPen(pal.text);
    const QRectF room(glyph.right() + kGap, pill.top(), pill.right() - glyph.right() - kGap, pill.height());
    // The text is elided to the same room as pillWidth, not to the clipped rect.
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, shownText(line, width() - 2 * kPad - kSymbol - kGap - 2));
}

void HudView::paintEvent(QPaintEvent*)
{
    // A pill with no line, or one fully gone, draws nothing.
    if (!m_shown || m_presence <= 0)
        return;
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_presence);
    const QRectF pill = pillRect();
    // A faint border: translucent white on dark themes, translucent black on light ones.
    p.setPen(QPen(pal.isDark ? QColor(255, 255, 255, 23) : QColor(0, 0, 0, 26), 1));
    p.setBrush(pal.bg);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.save();
    // Text is clipped to the pill so it cannot spill while the width is still interpolating.
    p.setClipRect(pill);
    // setOpacity replaces the painter's opacity rather than multiplying it, so each text's opacity
    // includes m_presence explicitly.
    if (m_previous && m_change < 1)
        paintContent(p, pill, *m_previous, m_presence * (1 - m_change));
    paintContent(p, pill, *m_shown, m_presence * (m_previous ? m_change : 1));
    p.restore();
}

} // namespace halyard
