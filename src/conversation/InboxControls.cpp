/*
 * Supplies the painted Inbox controls and small helpers: a translucent well colour, a styled line
 * edit tied to unsent text, and a monospaced font. Each widget reads currentPalette when it
 * paints, so colours follow the theme without being stored. Colour members are called with that
 * palette at paint time, and an empty one in Surface, or an empty fill in RoundButton, skips that
 * layer. OptionButton computes its label area in one helper that both its height-for-width and its
 * painting use, so the measured wrap matches the drawn one.
 */
#include "conversation/InboxControls.h"
#include "conversation/UnsentText.h"

#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

namespace halyard {

namespace {
// Option layout: 8 px padding, a 22 px number square, and a 10 px gap between parts.
constexpr qreal kOptionPad = 8;
constexpr qreal kOptionSquare = 22;
constexpr qreal kOptionGap = 10;
} // namespace

QColor darkWell(const Palette& p)
{
    // Black at 32% alpha on dark themes and 5% on light ones, i.e. alpha 81 or 12.
    return QColor(0, 0, 0, int((p.isDark ? 0.32 : 0.05) * 255));
}

QLineEdit* wellField(const Palette& palette, const QString& placeholder, const QString& unsentKey, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setFont(uiFont(13));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    QPalette fp = field->palette();
    // A transparent base lets the well behind the field show through.
    fp.setColor(QPalette::Base, Qt::transparent);
    fp.setColor(QPalette::Text, palette.text);
    fp.setColor(QPalette::PlaceholderText, palette.text3);
    field->setPalette(fp);
    unsent::bind(field, unsentKey);
    return field;
}

QFont monoFont(qreal size)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The pixel size is rounded and kept at least 1, so 0.4 gives 1.
    f.setPixelSize(qMax(1, qRound(size)));
    return f;
}

// --- Surface ---

Surface::Surface(qreal radius, PaletteColor fill, PaletteColor border, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(std::move(fill)), m_border(std::move(border))
{
}

void Surface::setBorder(PaletteColor border)
{
    m_border = std::move(border);
    update();
}

void Surface::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 px border stroke inside the widget on pixel centres.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A negative radius means a pill whose radius is half the height.
    const qreal radius = m_radius < 0 ? r.height() / 2 : m_radius;
    const QPainterPath path = continuousRoundedRect(r, radius);
    // An empty fill or border skips that layer.
    if (m_fill)
        p.fillPath(path, m_fill(pal));
    if (m_border) {
        p.setPen(QPen(m_border(pal), 1));
        p.drawPath(path);
    }
}

// --- RoundButton ---

RoundButton::RoundButton(const QString& symbol, qreal diameter, qreal glyph, PaletteColor fill, PaletteColor tint,
                         const QString& tip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_diameter(diameter), m_glyph(glyph), m_fill(std::move(fill)),
      m_tint(std::move(tint))
{
    setToolTip(tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    // Clicking never takes the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RoundButton::setColors(PaletteColor fill, PaletteColor tint)
{
    m_fill = std::move(fill);
    m_tint = std::move(tint);
    update();
}

QSize RoundButton::sizeHint() const
{
    return {qRound(m_diameter), qRound(m_diameter)};
}

void RoundButton::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isDown() ? 0.8 : 1.0); // a disabled look comes from its colours
    const QRectF r(0, 0, width(), height());
    if (m_fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill(pal));
        // The circle is always m_diameter wide and centred, even if the widget is larger.
        p.drawEllipse(r.center(), m_diameter / 2, m_diameter / 2);
    }
    const QRectF glyph(r.center().x() - m_glyph / 2, r.center().y() - m_glyph / 2, m_glyph, m_glyph);
    paintSymbol(p, glyph, m_symbol, m_tint(pal));
}

// --- OptionButton ---

OptionButton::OptionButton(const Option& option, QWidget* parent) : QAbstractButton(parent), m_option(option)
{
    // The label is the number, a dot and the text, e.g. "2. " before the option label; it is also
    // the accessible name.
    const QString label = QString::number(option.n) + QStringLiteral(". ") + option.label;
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

QRectF OptionButton::labelRect(qreal width) const
{
    // A recommended option reserves the badge width (word advance + 16) plus a gap on the right,
    // matching where paintEvent draws the badge.
    qreal right = width - kOptionPad;
    if (m_option.recommended.value_or(false)) {
        const QFontMetricsF badge(uiFont(11));
        right -= badge.horizontalAdvance(QStringLiteral("Recommended")) + 16 + kOptionGap;
    }
    const qreal left = kOptionPad + kOptionSquare + kOptionGap;
    // The left edge is 8 + 22 + 10 = 40. The width is kept at least 20, and the height stays 0
    // because only the horizontal extent is used.
    return QRectF(left, kOptionPad, qMax<qreal>(20, right - left), 0);
}

int OptionButton::heightForWidth(int width) const
{
    const QRectF lr = labelRect(width);
    const QFontMetricsF fm(uiFont(13.5));
    // The label is wrapped at the label width in the 13.5 font. A single 18 px line gives max(22,
    // 18) + 2 × 8 = 38.
    const QRectF text = fm.boundingRect(QRectF(0, 0, lr.width(), 1e6), Qt::TextWordWrap, m_option.label);
    return qRound(qMax<qreal>(kOptionSquare, text.height()) + 2 * kOptionPad);
}

QSize OptionButton::sizeHint() const
{
    // The hint assumes a 400 px width; layouts that use height-for-width ask again at the real
    // width.
    return {400, heightForWidth(400)};
}

void OptionButton::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isDown() ? 0.8 : 1.0);
    const QRectF r = QRectF(rect());
    p.fillPath(continuousRoundedRect(r, 11), pal.optionFill());
    const QRectF square(kOptionPad, (r.height() - kOptionSquare) / 2, kOptionSquare, kOptionSquare);
    // The number square is black or white at about 10% alpha (26 of 255).
    p.fillPath(continuousRoundedRect(square, 7), pal.isDark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26));
    p.setPen(pal.text);
    p.setFont(uiFont(12, QFont::DemiBold));
    p.drawText(square, Qt::AlignCenter, QString::number(m_option.n));
    QRectF lr = labelRect(r.width());
    // The label box keeps its width but spans the full height, so wrapped text is centred
    // vertically.
    lr.setTop(0);
    lr.setHeight(r.height());
    p.setFont(uiFont(13.5));
    p.drawText(lr, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_option.label);
    if (m_option.recommended.value_or(false)) {
        const QString word = QStringLiteral("Recommended");
        const QFont f = uiFont(11);
        const qreal w = QFontMetricsF(f).horizontalAdvance(word) + 16;
        // The badge is 20 px high, centred vertically and right-aligned inside the padding.
        const QRectF badge(r.width() - kOptionPad - w, (r.height() - 20) / 2, w, 20);
        QColor fill = pal.blocked;
        // The badge fill is the blocked colour at 16% alpha, and the word is drawn in the full
        // colour.
        fill.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(badge, 10, 10);
        p.setPen(pal.blocked);
        p.setFont(f);
        p.drawText(badge, Qt::AlignCenter, word);
    }
}

// --- QuickReplyButton ---

QuickReplyButton::QuickReplyButton(int number, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_number(number)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize QuickReplyButton::sizeHint() const
{
    // Width is the number advance, a 6 px gap, the text advance and 24 px of side padding, rounded
    // up plus one and capped at 440; the height is always 30.
    const qreal w = QFontMetricsF(uiFont(11, QFont::DemiBold)).horizontalAdvance(QString::number(m_number)) + 6
        + QFontMetricsF(uiFont(13)).horizontalAdvance(text()) + 24;
    return {qMin(int(std::ceil(w)) + 1, 440), 30};
}

void QuickReplyButton::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isDown() ? 0.8 : 1.0);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = continuousRoundedRect(r, r.height() / 2);
    p.fillPath(path, pal.optionFill());
    p.setPen(QPen(pal.fillEdge(), 1));
    p.drawPath(path);
    const QString n = QString::number(m_number);
    const QFont nf = uiFont(11, QFont::DemiBold);
    const qreal nw = QFontMetricsF(nf).horizontalAdvance(n);
    p.setFont(nf);
    p.setPen(pal.text3);
    p.drawText(QRectF(12, 0, nw, r.height()), Qt::AlignVCenter | Qt::AlignLeft, n);
    p.setFont(uiFont(13));
    p.setPen(pal.text);
    // Measured on the whole width, as the size hint is: the stroke's half pixel
    // must not cut the last letter.
    const QRectF tr(12 + nw + 6, 0, width() - 24 - nw - 6 + 0.5, r.height());
    // The text is elided to the space after the number, so long replies end in an ellipsis.
    p.drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(uiFont(13)).elidedText(text(), Qt::ElideRight, tr.width()));
}

// --- CountBadge ---

CountBadge::CountBadge(int count, QWidget* parent) : QWidget(parent), m_text(QString::number(count))
{
    setAccessibleName(m_text);
}

QSize CountBadge::sizeHint() const
{
    const qreal w = QFontMetricsF(uiFont(11, QFont::Bold)).horizontalAdvance(m_text) + 12;
    // The badge is at least 18 wide, so a single digit gives a circle; wider counts add 12 px of
    // padding.
    return {qMax(18, qRound(w + 0.5)), 18};
}

void CountBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentPalette().blocked);
    // Corner radii of half the height give a pill.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // The count is drawn in black on the blocked fill, whatever the theme.
    p.setPen(Qt::black);
    p.setFont(uiFont(11, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

// --- LinkDotView ---

LinkDotView::LinkDotView(bool good, const QString& text, QWidget* parent) : QWidget(parent), m_good(good)
{
    setToolTip(text);
    setAccessibleName(text);
    // The dot has a fixed 7 × 7 size; its text appears only as the tooltip and accessible name.
    setFixedSize(7, 7);
}

void LinkDotView::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A good link uses the done colour, any other the blocked colour.
    p.setBrush(m_good ? pal.done : pal.blocked);
    p.drawEllipse(QRectF(rect()));
}

} // namespace halyard
