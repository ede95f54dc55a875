#include "bar/Tooltip.h"

#include <QWidget>

namespace halyard {

class TooltipPanel : public QWidget {};

TooltipController::TooltipController(QObject* parent) : QObject(parent), m_state(new TooltipState(this)) {}
TooltipController::~TooltipController() = default;
void TooltipController::show(const QString&, const TipContent&, bool, Anchor) {}
void TooltipController::leave(const QString&) {}
void TooltipController::hide() {}
bool TooltipController::isPanelVisible() const { return false; }
QWidget* TooltipController::panel() const { return m_panel.get(); }
void TooltipController::present(const TipContent&, bool, const QRectF&) {}
bool TooltipController::isUp() const { return false; }
std::optional<QRectF> TooltipController::visibleFrameAt(QPointF) const { return std::nullopt; }

} // namespace halyard
