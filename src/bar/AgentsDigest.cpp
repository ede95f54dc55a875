/*
 * Keeps what the bar shows of the model's current snapshot (agents, machine groups, column glyphs,
 * link state and the agents list's height) and emits changed only when one of these differs from
 * what it holds. recompute rebuilds all of them on view or link changes. remeasure redoes only the
 * height when the list's folded machines change.
 */
#include "bar/AgentsDigest.h"

#include "bar/BarUI.h"
#include "base/Clock.h"
#include "model/AppModel.h"

namespace halyard {

AgentsDigest::AgentsDigest(AppModel* model, AgentsListUI* listUI, QObject* parent)
    : QObject(parent), m_model(model), m_listUI(listUI)
{
    if (m_model) {
        connect(m_model, &AppModel::viewChanged, this, &AgentsDigest::recompute);
        connect(m_model, &AppModel::linkStateChanged, this, &AgentsDigest::recompute);
    }
    if (m_listUI)
        connect(m_listUI, &AgentsListUI::collapsedChanged, this, &AgentsDigest::remeasure);
    recompute();
}

void AgentsDigest::recompute()
{
    ++m_computations;
    // A null model gives no agents, the view passed to groups becomes nullopt and the link stays
    // Connecting.
    QList<Agent> agents = m_model ? m_model->agents() : QList<Agent>();
    QList<MachineGroup> gs = halyard::groups(m_model ? m_model->view() : std::nullopt, agents);
    QList<Glyph> gl = halyard::glyphs(agents, Clock::shared().wallMs());
    const LinkState link = m_model ? m_model->linkState() : LinkState::Connecting;
    const double height = halyard::listHeight(gs, m_listUI ? m_listUI->collapsed() : QSet<QString>());
    // A snapshot that alters none of the five parts emits nothing, but it still counts in
    // m_computations.
    if (agents == m_agents && gs == m_groups && gl == m_glyphs && link == m_link && height == m_listHeight)
        return;
    m_agents = std::move(agents);
    m_groups = std::move(gs);
    m_glyphs = std::move(gl);
    m_link = link;
    m_listHeight = height;
    emit changed();
}

void AgentsDigest::remeasure()
{
    // Folding changes no agent, so the stored groups are reused and only the height is measured
    // again.
    const double height = halyard::listHeight(m_groups, m_listUI ? m_listUI->collapsed() : QSet<QString>());
    if (height == m_listHeight)
        return;
    m_listHeight = height;
    emit changed();
}

} // namespace halyard
