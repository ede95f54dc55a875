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
    const double x = vf ? vf->right() - kHudWidth - 70 : -30;
    // 80 points above the bottom of the visible frame.
    const double y = vf ? vf->bottom() - 80 - kHudHeight : 80;
    return QRectF(x, y, kHudWidth, kHudHeight);
}

HudView::HudView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &AppModel::noticeChanged, this, &HudView::sync);
    connect(&model, &AppModel::confirmationChanged, this, &HudView::sync);
    sync();
}

void HudView::sync()
{
    const auto line = hudLine(m_model.notice(), m_model.confirmation());
    if (line == m_line)
        return;
    m_line = line;
    setAccessibleName(line ? line->text : QString());
    update();
}

void HudView::paintEvent(QPaintEvent*)
{
    if (!m_line)
        return;
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = uiFont(13, QFont::Medium);
    const QFontMetricsF fm(font);
    const qreal symbol = 11;
    const qreal maxText = width() - 2 * 14 - symbol - 8 - 2;
    const QString text = fm.elidedText(QString(m_line->text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                       Qt::ElideRight, maxText);
    const qreal w = 14 + symbol + 8 + fm.horizontalAdvance(text) + 14;
    const qreal h = std::max(symbol, fm.height()) + 2 * 9;
    // The pill hugs the trailing edge, centred vertically.
    const QRectF pill(width() - w - 0.5, (height() - h) / 2, w, h);
    p.setPen(QPen(pal.isDark ? QColor(255, 255, 255, 23) : QColor(0, 0, 0, 26), 1));
    p.setBrush(pal.bg);
    p.drawRoundedRect(pill, h / 2, h / 2);
    const QRectF glyph(pill.left() + 14, pill.center().y() - symbol / 2, symbol, symbol);
    paintSymbol(p, glyph, m_line->symbol, m_line->danger ? pal.danger : pal.done);
    p.setFont(font);
    p.setPen(pal.text);
    p.drawText(QRectF(glyph.right() + 8, pill.top(), pill.right() - glyph.right() - 8, h),
               Qt::AlignVCenter | Qt::AlignLeft, text);
}

} // namespace halyard
