#pragma once

// What the bar's views show of a snapshot, worked out once per snapshot:
// the agents in name order, their machine and project groups, the glyphs of
// the bar's column and the agents list's height. The bar, the agents list,
// the controller and --render read it; it signals only when its result
// differs, so a snapshot that changes nothing the bar shows redraws nothing.

#include "bar/AgentGroups.h"
#include "connector/LinkState.h"

#include <QObject>
#include <QPointer>

namespace halyard {

class AgentsListUI;
class AppModel;

class AgentsDigest : public QObject {
    Q_OBJECT
public:
    // `listUI` (optional) supplies the folded machines for the list's height.
    explicit AgentsDigest(AppModel* model, AgentsListUI* listUI = nullptr, QObject* parent = nullptr);

    const QList<Agent>& agents() const { return m_agents; }
    const QList<MachineGroup>& groups() const { return m_groups; }
    const QList<Glyph>& glyphs() const { return m_glyphs; }
    int glyphCount() const { return int(m_glyphs.size()); }
    LinkState link() const { return m_link; }
    // Content height of the agents list with the folded machines.
    double listHeight() const { return m_listHeight; }

    // How many snapshots were digested (tests and benchmarks).
    int computations() const { return m_computations; }

    // Works out the current snapshot again (the model calls this itself).
    void recompute();

signals:
    void changed();

private:
    void remeasure();

    QPointer<AppModel> m_model;
    QPointer<AgentsListUI> m_listUI;
    QList<Agent> m_agents;
    QList<MachineGroup> m_groups;
    QList<Glyph> m_glyphs;
    LinkState m_link = LinkState::Connecting;
    double m_listHeight = 0;
    int m_computations = 0;
};

} // namespace halyard
