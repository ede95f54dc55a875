#pragma once

// What the bar shows of the agents, derived from a snapshot: machine and
// project groups for the agents list, glyphs for the bar's column, and the
// status texts both use. Pure functions; views call them on every redraw.

#include "base/TimeText.h"
#include "connector/LinkState.h"
#include "connector/Records.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace halyard {

namespace AgentGroups {

struct Project {
    QString id;   // machine id + "|" + cwd
    QString name; // last path component of cwd
    QString cwd;
    QList<Agent> agents;

    bool operator==(const Project&) const = default;
};

struct MachineGroup {
    QString id;
    std::optional<Machine> machine; // absent when the snapshot has no such record
    QList<Project> projects;

    bool operator==(const MachineGroup&) const = default;
};

} // namespace AgentGroups

using AgentGroups::MachineGroup;
using AgentGroups::Project;

// One mark of the bar's status column.
struct Glyph {
    QString id;
    QString status;
    QString tip; // title, a line break, then a status line

    bool operator==(const Glyph&) const = default;
};

// --- Status vocabulary ---

QString statusLabel(const QString& status);  // "Working", "Needs you", "Done", "Idle", "—"
int listRank(const QString& status);         // blocked 0, working 1, done 2, other 3
int glyphRank(const QString& status);        // blocked 0, done 1, working 2, other 3

// --- Derivations ---

// Machines (local first, then by display name), projects by urgency then name,
// agents by urgency then code-point name. `sortedAgents` is AppModel::agents().
QList<MachineGroup> groups(const std::optional<MeshView>& view, const QList<Agent>& sortedAgents);

// `next` in the order `shown` has it, so rows stay put under the pointer:
// machines, projects and agents already shown keep their places, new ones
// follow their siblings in their own order, departed ones are gone.
QList<MachineGroup> keepOrder(const QList<MachineGroup>& shown, QList<MachineGroup> next);
// The bar column's glyphs, most urgent first; subagents count as working.
QList<Glyph> glyphs(const QList<Agent>& sortedAgents, qint64 nowMs);

// How many glyphs there are, without building them (the bar's height follows it).
int glyphCount(const QList<Agent>& sortedAgents);

// The one glyph shown when there is none: "idle" while the link is up, else "offline".
QString placeholderStatus(LinkState link);

// How many glyphs the column shows, and the "+N" that follows when some are cut.
int columnCapacity(bool expanded);
QString columnOverflowText(int glyphCount, bool expanded); // empty when all fit

QString statusLine(const Agent& agent, qint64 nowMs);

// --- Counters and summaries ---

struct MachineCounts {
    int total = 0;
    int blocked = 0;
    int working = 0;
    bool operator==(const MachineCounts&) const = default;
};
MachineCounts machineCounts(const MachineGroup& group);
QString blockedPill(int n); // "1 needs you", "2 need you"; empty below 1
QString workingPill(int n); // "3 working"; empty below 1

// The connection's colour role, shared by the list footer's dot and the Inbox ring.
enum class LinkTone { Done, Blocked, Danger };
LinkTone linkTone(LinkState link, const std::optional<MeshView>& view);

// Number of machine states of the snapshot, with or without agents.
int machineCount(const std::optional<MeshView>& view);

QString footerText(LinkState link, const std::optional<MeshView>& view, int agentCount);
// The glyph column's accessibility label, " · drag to move" included.
QString columnAccessibilityLabel(LinkState link, const std::optional<MeshView>& view, int agentCount,
                                 int questionCount);

// The Inbox button's tip detail; none for an empty inbox.
std::optional<QString> inboxTipDetail(int inboxCount);

QString locationSuffix(const Agent& agent);
QString subagentText(qint64 n);

// --- Machine header ---

enum class MachineReach { Online, OnlineNoTarn, Offline };
MachineReach machineReach(const MachineGroup& group, const std::optional<MeshView>& view);
QString machineReachTip(MachineReach reach); // "Online", "Online, tmux not running", "Offline"
QString machineTitle(const MachineGroup& group); // the machine's name, or "Machine"
QString machineOs(const MachineGroup& group);    // the record's os, or "linux"

// --- Agents list ---
// The list's measurements (points), read by its layout and by listHeight.
struct ListMetrics {
    static constexpr double frame = 56;      // around the sections: paddings and the footer
    static constexpr double pad = 6;         // above the first and below the last section
    static constexpr double machine = 34;    // a machine's header
    static constexpr double projectPad = 4.5;
    static constexpr double project = 30;    // a project's header
    static constexpr double row = 50;        // an agent
    static constexpr double dividerPad = 5;  // above the line that ends an open machine
    static constexpr double divider = 1;
    static constexpr double footer = 34;
};

// Content height of the agents list, in points.
double listHeight(const QList<MachineGroup>& groups, const QSet<QString>& collapsed);

// Last path component: trailing slashes ignored, "/" stays "/", "" stays "".
QString projectName(const QString& cwd);

// The agent a project's "+" copies: the first in tarn, else the first at all.
std::optional<Agent> templateAgent(const Project& project);
QString startKind(const QString& kind); // "demo" starts as "claude"

struct StartRequest {
    QString machine;
    QString cwd;
    QString kind;
    bool operator==(const StartRequest&) const = default;
};
std::optional<StartRequest> startRequest(const Project& project);
QString newAgentTip(const Project& project); // "Start a new agent in " + name

// --- Agent row ---

bool isTarn(const Agent& agent); // source absent or "tarn"
bool isVendorApp(const Agent& agent); // "Claude app" or "Codex app"

enum class RowButton { TalkTo, OpenInApp, Stop, Close };
// The row's trailing buttons, in display order.
QList<RowButton> rowButtons(const Agent& agent, bool hovered);
QString rowButtonTip(RowButton button, const Agent& agent);
// Whether the title line also shows the agent's name.
bool rowShowsName(const Agent& agent, bool hovered);
// Tooltip and accessibility label of a row.
QString rowTip(const Agent& agent, qint64 nowMs);

// While the connector is down the list shows its last snapshot: how much it
// fades, and the words that say why an action is unavailable or a state old.
inline constexpr qreal kStaleOpacity = 0.45;
QString staleActionTip(const QString& tip); // the action's tip, then why it cannot run
QString staleRowTip(const QString& tip);    // the row's tip, then that it is old
QString staleReachTip();

} // namespace halyard
