/*
 * Pure functions behind the bar's agent list. They group a flat list of agents by machine and then
 * by working directory, and order each level by urgency and name. They turn agents into the glyphs
 * of the narrow column and produce the texts, counts, tones and row buttons the views show.
 * keepOrder lets a refreshed list keep the order already on screen, and listHeight sizes the list
 * from ListMetrics. Status strings are compared exactly against the four known values; anything
 * else ranks last and gets the dash or no glyph.
 */
#include "bar/AgentGroups.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <limits>

namespace halyard {

namespace {

const QString kWorking = QStringLiteral("working");
const QString kBlocked = QStringLiteral("blocked");
const QString kDone = QStringLiteral("done");
const QString kIdle = QStringLiteral("idle");

// Case-insensitive, digit runs by value. The C locale would fall back to
// code points, so it is read as English.
const QCollator& collator()
{
    // Built once per thread on first use and reused. Numeric mode sorts "agent 9" before "agent
    // 10", and case-insensitivity puts "alpha" beside "Alpha".
    thread_local const QCollator c = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made(locale);
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return c;
}

int localizedCompare(const QString& a, const QString& b)
{
    return collator().compare(a, b);
}

QString plural(qint64 n, const char* word)
{
    // Adds an s for every count but 1, e.g. 0 machines, 1 machine, 2 machines.
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString statusLabel(const QString& status)
{
    if (status == kWorking)
        return QStringLiteral("Working");
    if (status == kBlocked)
        return QStringLiteral("Needs you");
    if (status == kDone)
        return QStringLiteral("Done");
    if (status == kIdle)
        return QStringLiteral("Idle");
    return QStringLiteral("—");
}

// Order for the list: needs-you first, then working, then done, with idle and unknown statuses
// last.
int listRank(const QString& status)
{
    if (status == kBlocked)
        return 0;
    if (status == kWorking)
        return 1;
    if (status == kDone)
        return 2;
    return 3;
}

// The column's order differs from listRank: done comes before working.
int glyphRank(const QString& status)
{
    if (status == kBlocked)
        return 0;
    if (status == kDone)
        return 1;
    if (status == kWorking)
        return 2;
    return 3;
}

QString projectName(const QString& cwd)
{
    // Trailing slashes are ignored and the last path part is returned. "/home/a/proj/" trims to
    // length 12, the last slash before that is at 7, and the result is "proj". A path of only
    // slashes gives "/", one with no slash comes back whole, and an empty one gives empty.
    if (cwd.isEmpty())
        return QString();
    qsizetype end = cwd.size();
    while (end > 0 && cwd.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return QStringLiteral("/");
    const qsizetype slash = cwd.lastIndexOf(QLatin1Char('/'), end - 1);
    return cwd.mid(slash + 1, end - slash - 1);
}

QList<MachineGroup> groups(const std::optional<MeshView>& view, const QList<Agent>& sortedAgents)
{
    // Buckets in first-seen order, so equal keys keep the list order.
    QList<MachineGroup> machines;
    // machineIndex maps a machine id to its place in machines. projectIndex runs parallel to
    // machines and maps each cwd to its place in that group's projects.
    QHash<QString, qsizetype> machineIndex;
    QList<QHash<QString, qsizetype>> projectIndex;

    for (const Agent& agent : sortedAgents) {
        auto m = machineIndex.constFind(agent.machine);
        qsizetype mi;
        if (m == machineIndex.cend()) {
            mi = machines.size();
            machineIndex.insert(agent.machine, mi);
            MachineGroup group;
            group.id = agent.machine;
            // Takes the first matching machine record from the view. Without a view or a match,
            // group.machine stays empty and the id stands in for the name.
            if (view) {
                for (const MachineState& state : view->machines) {
                    if (state.machine.id == agent.machine) {
                        group.machine = state.machine;
                        break;
                    }
                }
            }
            machines.append(std::move(group));
            projectIndex.append(QHash<QString, qsizetype>());
        } else {
            mi = *m;
        }
        MachineGroup& group = machines[mi];
        auto& projects = projectIndex[mi];
        auto p = projects.constFind(agent.cwd);
        if (p == projects.cend()) {
            projects.insert(agent.cwd, group.projects.size());
            Project project;
            // The project id joins machine and cwd, so the same folder on two machines makes two
            // projects.
            project.id = agent.machine + QLatin1Char('|') + agent.cwd;
            project.name = projectName(agent.cwd);
            project.cwd = agent.cwd;
            project.agents.append(agent);
            group.projects.append(std::move(project));
        } else {
            group.projects[*p].agents.append(agent);
        }
    }

    for (MachineGroup& group : machines) {
        for (Project& project : group.projects) {
            // Within a project, agents sort by listRank, then by name compared case-sensitively,
            // so "Zed" precedes "alpha".
            std::stable_sort(project.agents.begin(), project.agents.end(), [](const Agent& a, const Agent& b) {
                const int ra = listRank(a.status), rb = listRank(b.status);
                if (ra != rb)
                    return ra < rb;
                return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
            });
        }
        // A project ranks by its most urgent agent: one blocked agent puts it at 0, while a
        // project of only idle agents stays at 3.
        auto urgency = [](const Project& p) {
            int best = 3;
            for (const Agent& a : p.agents)
                best = std::min(best, listRank(a.status));
            return best;
        };
        std::stable_sort(group.projects.begin(), group.projects.end(), [&](const Project& a, const Project& b) {
            const int ua = urgency(a), ub = urgency(b);
            if (ua != ub)
                return ua < ub;
            return localizedCompare(a.name, b.name) < 0;
        });
    }

    const QString me = view ? view->me : QString();
    auto displayName = [](const MachineGroup& g) { return g.machine ? g.machine->name : g.id; };
    // The machine whose id equals view->me comes first; without a view no machine counts as local.
    // The rest sort by name, or by id when the record is missing.
    std::stable_sort(machines.begin(), machines.end(), [&](const MachineGroup& a, const MachineGroup& b) {
        const bool aLocal = view && a.id == me, bLocal = view && b.id == me;
        if (aLocal != bLocal)
            return aLocal;
        return localizedCompare(displayName(a), displayName(b)) < 0;
    });
    return machines;
}

QList<Glyph> glyphs(const QList<Agent>& sortedAgents, qint64 nowMs)
{
    QList<Glyph> out;
    // First pass: one glyph per blocked, done or working agent, with the title above the status
    // line as its tip. Idle and unknown agents get none.
    for (const Agent& agent : sortedAgents) {
        if (agent.status == kBlocked || agent.status == kDone || agent.status == kWorking)
            out.append({agent.id, agent.status, agent.title + QLatin1Char('\n') + statusLine(agent, nowMs)});
    }
    // Second pass: each running subagent adds a working glyph whose id is built from its agent's,
    // e.g. "a1#sub0", "a1#sub1". A count of zero or less adds none.
    for (const Agent& agent : sortedAgents) {
        const qint64 n = agent.subagentCount();
        for (qint64 i = 0; i < n; ++i) {
            out.append({agent.id + QStringLiteral("#sub") + QString::number(i), kWorking,
                        agent.title + QStringLiteral("\nSubagent running")});
        }
    }
    // The stable sort groups glyphs by glyphRank and keeps list order inside each rank, so
    // subagent glyphs land after all top-level working glyphs.
    std::stable_sort(out.begin(), out.end(),
                     [](const Glyph& a, const Glyph& b) { return glyphRank(a.status) < glyphRank(b.status); });
    return out;
}

int glyphCount(const QList<Agent>& sortedAgents)
{
    qint64 n = 0;
    for (const Agent& agent : sortedAgents) {
        // Counts what glyphs() would return without building it. Negative subagent counts are
        // clamped to zero, matching the empty loop there.
        n += agent.status == kBlocked || agent.status == kDone || agent.status == kWorking;
        n += std::max<qint64>(0, agent.subagentCount());
    }
    return int(n);
}

QString placeholderStatus(LinkState link)
{
    return isUp(link) ? kIdle : QStringLiteral("offline");
}

int columnCapacity(bool expanded)
{
    return expanded ? 8 : 6;
}

QString columnOverflowText(int glyphCount, bool expanded)
{
    const int more = glyphCount - columnCapacity(expanded);
    // The column holds 6 glyphs, or 8 when expanded. 10 glyphs in a collapsed column give "+4",
    // and there is no text when they fit.
    return more > 0 ? QStringLiteral("+") + QString::number(more) : QString();
}

QString statusLine(const Agent& agent, qint64 nowMs)
{
    const QString activity = agent.activity.value_or(QString()).trimmed();
    const QString age = ageText(agent.since, nowMs);
    const QString dot = QStringLiteral(" · ");
    // An empty or whitespace-only activity counts as none. Working then falls back to the word
    // Working and blocked to the age, while done just drops the activity part, giving "Done <age>
    // ago".
    if (agent.status == kWorking)
        return (activity.isEmpty() ? QStringLiteral("Working") : activity) + dot + age;
    if (agent.status == kBlocked)
        return QStringLiteral("Waiting on you · ") + (activity.isEmpty() ? age : activity);
    if (agent.status == kDone)
        return QStringLiteral("Done ") + age + QStringLiteral(" ago") + (activity.isEmpty() ? QString() : dot + activity);
    if (agent.status == kIdle)
        return QStringLiteral("Idle ") + age;
    return QStringLiteral("—");
}

MachineCounts machineCounts(const MachineGroup& group)
{
    MachineCounts c;
    for (const Project& p : group.projects) {
        for (const Agent& a : p.agents) {
            ++c.total;
            // The booleans add as 0 or 1, and agents in other states count only in the total.
            c.blocked += a.status == kBlocked;
            c.working += a.status == kWorking;
        }
    }
    return c;
}

QString blockedPill(int n)
{
    if (n < 1)
        return QString();
    // Singular verb for one: "1 needs you", "3 need you"; nothing at all below 1.
    return QString::number(n) + QStringLiteral(" need") + (n == 1 ? QStringLiteral("s") : QString()) +
           QStringLiteral(" you");
}

QString workingPill(int n)
{
    return n < 1 ? QString() : QString::number(n) + QStringLiteral(" working");
}

LinkTone linkTone(LinkState link, const std::optional<MeshView>& view)
{
    if (!isUp(link))
        return LinkTone::Danger;
    // A connector that is down gives Danger. One that is up with the relay connected gives Done.
    // One that is up with no view or no relay gives Blocked.
    return view && view->connected ? LinkTone::Done : LinkTone::Blocked;
}

int machineCount(const std::optional<MeshView>& view)
{
    return view ? int(view->machines.size()) : 0;
}

QString footerText(LinkState link, const std::optional<MeshView>& view, int agentCount)
{
    if (!isUp(link))
        return QStringLiteral("Connector not running");
    // The machine count comes from the view, not from the agents' groups, and is 0 without one. A
    // missing view is reported as the relay being unreachable.
    QString text = QString::number(agentCount) + QStringLiteral(" agents on ") + plural(machineCount(view), "machine");
    if (!view || !view->connected)
        text += QStringLiteral(" · relay unreachable");
    return text;
}

QString columnAccessibilityLabel(LinkState link, const std::optional<MeshView>& view, int agentCount,
                                 int questionCount)
{
    QString summary;
    if (!isUp(link)) {
        summary = QStringLiteral("Halyard connector isn't running");
    } else {
        summary = QString::number(agentCount) + QStringLiteral(" agents on ") + plural(machineCount(view), "machine") +
                  QStringLiteral(" · ") + QString::number(questionCount) + QStringLiteral(" need you");
    }
    // The drag hint is appended in every link state.
    return summary + QStringLiteral(" · drag to move");
}

std::optional<QString> inboxTipDetail(int inboxCount)
{
    if (inboxCount == 0)
        return std::nullopt;
    return QString::number(inboxCount) + QStringLiteral(" waiting for you");
}

bool isTarn(const Agent& agent)
{
    // An agent with no source is taken as running under tarn.
    return !agent.source || *agent.source == QLatin1String("tarn");
}

bool isVendorApp(const Agent& agent)
{
    return agent.source && (*agent.source == QLatin1String("Claude app") || *agent.source == QLatin1String("Codex app"));
}

QString locationSuffix(const Agent& agent)
{
    if (isTarn(agent))
        return QString();
    // Tarn agents get no suffix. Vendor apps are named from their source, e.g. " · in the Codex
    // app", and any other source reads as another terminal.
    if (isVendorApp(agent))
        return QStringLiteral(" · in the ") + *agent.source;
    return QStringLiteral(" · in another terminal");
}

QString subagentText(qint64 n)
{
    return plural(n, "subagent") + QStringLiteral(" running");
}

MachineReach machineReach(const MachineGroup& group, const std::optional<MeshView>& view)
{
    // Offline unless the view lists the group's id as online. An online machine with no record
    // counts as fully Online; OnlineNoTarn needs a record whose tarn flag is false.
    if (!view || !view->online.contains(group.id))
        return MachineReach::Offline;
    if (!group.machine || group.machine->tarn)
        return MachineReach::Online;
    return MachineReach::OnlineNoTarn;
}

QString machineReachTip(MachineReach reach)
{
    switch (reach) {
    case MachineReach::Online:
        return QStringLiteral("Online");
    case MachineReach::OnlineNoTarn:
        return QStringLiteral("Online, tmux not running");
    case MachineReach::Offline:
        break;
    }
    return QStringLiteral("Offline");
}

QString machineTitle(const MachineGroup& group)
{
    return group.machine ? group.machine->name : QStringLiteral("Machine");
}

QString machineOs(const MachineGroup& group)
{
    return group.machine ? group.machine->os : QStringLiteral("linux");
}

namespace {

template <typename T, typename Children>
void reorderLike(const QList<T>& shown, QList<T>& next, Children children)
{
    // Maps each id on screen to its position. Stable-sorting next by that position keeps shown
    // items in their old order and puts new ids, valued INT_MAX, after them in their own order.
    // Items missing from next simply drop out, and matched items then recurse into their children.
    QHash<QString, int> place;
    for (int i = 0; i < shown.size(); ++i)
        place.insert(shown[i].id, i);
    std::stable_sort(next.begin(), next.end(), [&place](const T& a, const T& b) {
        return place.value(a.id, INT_MAX) < place.value(b.id, INT_MAX);
    });
    for (T& item : next) {
        const int at = place.value(item.id, -1);
        if (at >= 0)
            children(shown[at], item);
    }
}

} // namespace

QList<MachineGroup> keepOrder(const QList<MachineGroup>& shown, QList<MachineGroup> next)
{
    // Applied at three levels: machines, their projects, and each project's agents. Agents have no
    // children, so the innermost callback does nothing.
    reorderLike(shown, next, [](const MachineGroup& was, MachineGroup& now) {
        reorderLike(was.projects, now.projects,
                    [](const Project& p, Project& q) { reorderLike(p.agents, q.agents, [](const Agent&, Agent&) {}); });
    });
    return next;
}

double listHeight(const QList<MachineGroup>& groups, const QSet<QString>& collapsed)
{
    using M = ListMetrics;
    // A collapsed machine costs only its header. An open one adds, per project, the padding, the
    // header and one row per agent, then a divider. One open machine with projects of 1 and 3
    // agents gives frame + machine + 2 × (projectPad + project) + 4 × row + dividerPad + divider.
    double h = M::frame;
    for (const MachineGroup& g : groups) {
        h += M::machine;
        if (collapsed.contains(g.id))
            continue;
        for (const Project& p : g.projects)
            h += M::projectPad + M::project + M::row * double(p.agents.size());
        h += M::dividerPad + M::divider;
    }
    return h;
}

std::optional<Agent> templateAgent(const Project& project)
{
    // The template for a new agent is the first tarn agent, failing that the first agent. An empty
    // project yields nothing, and startRequest then returns nothing too.
    for (const Agent& a : project.agents) {
        if (isTarn(a))
            return a;
    }
    if (project.agents.isEmpty())
        return std::nullopt;
    return project.agents.first();
}

QString startKind(const QString& kind)
{
    // Demo agents are started as claude; every other kind is passed through unchanged.
    return kind == QLatin1String("demo") ? QStringLiteral("claude") : kind;
}

std::optional<StartRequest> startRequest(const Project& project)
{
    const std::optional<Agent> t = templateAgent(project);
    if (!t)
        return std::nullopt;
    return StartRequest{t->machine, project.cwd, startKind(t->kind)};
}

QString newAgentTip(const Project& project)
{
    return QStringLiteral("Start a new agent in ") + project.name;
}

QList<RowButton> rowButtons(const Agent& agent, bool hovered)
{
    const bool working = agent.status == kWorking;
    QList<RowButton> out;
    // Unhovered rows show at most a Stop button, for working agents outside vendor apps. Hovered
    // rows get TalkTo, then OpenInApp for vendor apps, Stop when working, and Close for tarn
    // agents, in that order.
    if (!hovered) {
        if (working && !isVendorApp(agent))
            out.append(RowButton::Stop);
        return out;
    }
    out.append(RowButton::TalkTo);
    if (isVendorApp(agent))
        out.append(RowButton::OpenInApp);
    if (working)
        out.append(RowButton::Stop);
    if (isTarn(agent))
        out.append(RowButton::Close);
    return out;
}

QString rowButtonTip(RowButton button, const Agent& agent)
{
    switch (button) {
    case RowButton::TalkTo:
        return QStringLiteral("Talk to ") + agent.name;
    case RowButton::OpenInApp:
        return QStringLiteral("Open in the ") + agent.source.value_or(QString());
    case RowButton::Stop:
        return QStringLiteral("Stop ") + agent.name;
    case RowButton::Close:
        // Close falls out of the switch to the shared return below.
        break;
    }
    return QStringLiteral("Close ") + agent.name + QStringLiteral("'s tmux pane");
}

bool rowShowsName(const Agent& agent, bool hovered)
{
    // The name appears beside the title only when the row is not hovered, the two differ, and
    // together they fit in 44 characters.
    return !hovered && agent.name != agent.title && agent.title.size() + agent.name.size() <= 44;
}

QString staleActionTip(const QString& tip)
{
    return tip + QStringLiteral(" (unavailable: the connector isn't running)");
}

QString staleRowTip(const QString& tip)
{
    return tip + QStringLiteral(" · as last seen; the connector isn't running");
}

QString staleReachTip()
{
    return QStringLiteral("Unknown: the connector isn't running");
}

QString rowTip(const Agent& agent, qint64 nowMs)
{
    return agent.name + QStringLiteral(" · ") + statusLine(agent, nowMs) + locationSuffix(agent);
}

} // namespace halyard
