#pragma once

// The tooltip card: the control's name, an optional detail line and key caps
// on a raised rounded card. Painted, so the panel can scale and fade it.

#include "bar/TooltipContent.h"

#include <QWidget>

class QPainter;

namespace halyard {

struct Palette;

namespace TooltipCard {
// The card's size for a tip, padding included.
QSizeF size(const TipContent& tip);
// Paints the card filling `rect` (shadows spill outside it).
void paint(QPainter& p, const QRectF& rect, const TipContent& tip, const Palette& palette, bool translucent);
} // namespace TooltipCard

// The card as a widget (measuring, rendering and previews).
class TooltipView : public QWidget {
    Q_OBJECT
public:
    explicit TooltipView(const TipContent& tip = {}, bool translucent = false, QWidget* parent = nullptr);

    void setTip(const TipContent& tip);
    const TipContent& tip() const { return m_tip; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void nameForScreenReaders();

    TipContent m_tip;
    bool m_translucent;
};

} // namespace halyard
