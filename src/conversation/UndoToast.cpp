/*
 * A one-row toast widget holding a plain-text label and an Undo pill button, drawn over a
 * hand-painted rounded glass background with a faint outline. The label is flattened to a single
 * line once, at construction. Each resize then elides that stored full label afresh, so widening
 * the toast brings back text that an earlier, narrower size had cut.
 */
#include "conversation/UndoToast.h"

#include "conversation/MarkdownText.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace halyard {

UndoToast::UndoToast(const QString& label, std::function<void()> undo, QWidget* parent)
    : QWidget(parent), m_label(QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')))
{
    setMinimumHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(10);
    // An Ignored horizontal policy keeps the label's full text from setting the toast's minimum
    // width. Because of this, the label only fits when resizeEvent elides it.
    auto* text = m_text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(uiFont(13));
    text->setText(m_label);
    text->setAccessibleName(m_label);
    // The tooltip is built from the label as passed, newlines included, while the visible text has
    // spaces in their place.
    text->setToolTip(plainToolTip(label));
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, currentPalette().text);
    text->setPalette(pal);
    row->addWidget(text, 1);
    auto* button = new PillPushButton(QStringLiteral("Undo"), false, this);
    button->setSymbolName(QStringLiteral("arrow.uturn.backward"));
    button->setKeyCap(QStringLiteral("esc"));
    // The callback is moved into the slot, and an empty std::function makes a click do nothing.
    connect(button, &QAbstractButton::clicked, this, [undo = std::move(undo)] {
        if (undo)
            undo();
    });
    row->addWidget(button);
}

void UndoToast::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // As much of the label as the row has room for, cut at its end.
    m_text->setText(QFontMetricsF(m_text->font()).elidedText(m_label, Qt::ElideRight, m_text->width()));
}

void UndoToast::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, inside the widget's bounds.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintGlass(p, r, 14, pal, Glass::compositing());
    p.setRenderHint(QPainter::Antialiasing);
    // An alpha of 31/255 is about 12 percent: white on dark palettes, black on light ones.
    p.setPen(QPen(pal.isDark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 31), 1));
    p.drawPath(continuousRoundedRect(r, 14));
}

} // namespace halyard
