/*
 * Builds a Qt style sheet for thin vertical scroll bars whose thumb takes its colour from the
 * palette's ink and whose arrows and page areas are hidden.
 */
#include "style/ScrollBars.h"

#include "style/Palette.h"

namespace halyard {

QString scrollBarSheet(const Palette& palette, int endInset)
{
    const QColor c = palette.ink(0.22, 0.22); // the thumb: clearer than a hover fill
    // The inset fills both the top and bottom margin, and the alpha goes in as a 0 to 1 fraction,
    // which rgba() in a style sheet accepts.
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: %1px 2px %1px 0; }"
                          "QScrollBar::handle:vertical { background: rgba(%2,%3,%4,%5); border-radius: 3px;"
                          " min-height: 30px; margin: 0 1px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page"
                          " { background: none; height: 0; }")
        .arg(endInset)
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF());
}

} // namespace halyard
