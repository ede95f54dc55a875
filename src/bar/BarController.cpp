#include "bar/BarController.h"

#include "app/KeyPanel.h"
#include "bar/BarUI.h"
#include "model/AppModel.h"
#include "platform/WindowList.h"

#include <QVariantAnimation>

namespace halyard {

BarEnvironment BarEnvironment::desktop(BarEnvironment partial) { return partial; }

BarController::BarController(AppModel* model, BarEnvironment env, QObject* parent)
    : QObject(parent), m_model(model), m_env(BarEnvironment::desktop(std::move(env))), m_ui(new BarUI(this)),
      m_listUI(new AgentsListUI(m_env.settings.get(), this)), m_tips(std::make_unique<TooltipController>())
{
}
BarController::~BarController() = default;
KeyPanel* BarController::panel() const { return m_panel.get(); }
KeyPanel* BarController::agentsPanel() const { return m_agentsPanel.get(); }
void BarController::setViews(QWidget*, QWidget*) {}
void BarController::show() {}
void BarController::place(bool) {}
void BarController::placeAgentsPanel() {}
QRectF BarController::sidePanelFrame(bar::Alignment, double, double) const { return {}; }
bool BarController::isAgentsPanelVisible() const { return false; }
bool BarController::isBarVisible() const { return false; }
double BarController::position() { return bar::kDefaultPosition; }
QString BarController::edge() const { return QStringLiteral("right"); }
bar::Edge BarController::edgeValue() const { return bar::Edge::Right; }
void BarController::flipEdge() {}
void BarController::expand() {}
void BarController::collapse() {}
void BarController::hoverAgents(bool) {}
void BarController::tapBar() {}
void BarController::drag(double) {}
void BarController::endDrag() {}
void BarController::registerControl(const QString&, const TipContent&, std::function<QRectF()>) {}
void BarController::unregisterControl(const QString&) {}
void BarController::runControl(const std::function<void()>& action) { action(); }
void BarController::showNotes() {}
void BarController::showUsage() {}
void BarController::tapAgent(const Agent&) {}
void BarController::talkTo(const Agent&) {}
void BarController::hoverRow(const Agent&, bool) {}
WatchedApp BarController::watchedApp() const { return {}; }

} // namespace halyard
