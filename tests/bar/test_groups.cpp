/*
 * Qt Test cases that pin down how the bar turns a mesh snapshot and an agent list into machine
 * groups, projects and glyphs, and how it renders the text, counts, heights, buttons and saved
 * collapse state around them. Most cases are data-driven: a *_data slot declares columns and adds
 * rows, and the matching slot fetches one row, builds agents with the helpers below, calls one
 * halyard function and compares. The describe helpers flatten a result into one string, so a whole
 * ordering is checked in a single comparison. Only collapsedMachinesPersist touches anything
 * outside memory, through a settings file in a temporary directory.
 */
#include "bar/AgentGroups.h"
#include "bar/BarUI.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace halyard;

namespace {

// Builds an agent whose id is machine + ":" + name, so ids stay unique across machines and read
// like "m1:a" in glyph output. The title gets a "T " prefix so it differs from the name unless a
// case overrides it.
Agent agent(const QString& name, const QString& status, const QString& machine = "m1", const QString& cwd = "/w/app")
{
    Agent a;
    a.id = machine + ":" + name;
    a.machine = machine;
    a.name = name;
    a.title = "T " + name;
    a.status = status;
    a.cwd = cwd;
    a.kind = "claude";
    return a;
}

// A machine record holding only id, name and os "linux"; every other field, tarn among them, keeps
// its default.
MachineState machineState(const QString& id, const QString& name)
{
    MachineState s;
    s.machine.id = id;
    s.machine.name = name;
    s.machine.os = "linux";
    return s;
}

// "machine{project: agent agent | project: agent}" for each group, space separated.
QString describe(const QList<MachineGroup>& gs)
{
    QStringList out;
    for (const MachineGroup& g : gs) {
        QStringList projects;
        for (const Project& p : g.projects) {
            QStringList names;
            for (const Agent& a : p.agents)
                names << a.name;
            projects << p.name + ": " + names.join(' ');
        }
        // Uses the group id rather than the machine name, so a group whose machine has no record
        // still prints, e.g. "kiwi{app: b}".
        out << g.id + "{" + projects.join(" | ") + "}";
    }
    return out.join(' ');
}

// Glyphs flatten to id=status pairs, e.g. "m1:a#sub0=working" for the first subagent of agent a on
// m1.
QString describe(const QList<Glyph>& gs)
{
    QStringList out;
    for (const Glyph& g : gs)
        out << g.id + "=" + g.status;
    return out.join(' ');
}

} // namespace

// Each private slot is one Qt Test function; a slot named X_data supplies rows, and the framework
// runs X once per row.
class TestGroups : public QObject {
    Q_OBJECT
private slots:
    // Each row gives machine records, the local machine id "me" and agents; expected is the
    // describe() output of groups().
    void groupOrder_data()
    {
        QTest::addColumn<QList<MachineState>>("machines");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QList<Agent>>("agents"); // already in the model's name order
        QTest::addColumn<QString>("expected");

        const QList<MachineState> two{machineState("m1", "Zed"), machineState("m2", "alpha")};
        QTest::newRow("local machine first, then by name")
            << two << "m1" << QList<Agent>{agent("a", "idle", "m2"), agent("b", "idle", "m1")}
            << "m1{app: b} m2{app: a}";
        // m9 owns no agent, so no group is pinned first, and "alpha" (m2) sorts before "Zed" (m1)
        // despite the capital.
        QTest::newRow("names case-insensitive when the local machine has no agents")
            << two << "m9" << QList<Agent>{agent("a", "idle", "m1"), agent("b", "idle", "m2")}
            << "m2{app: b} m1{app: a}";
        // Digit runs compare by value, so box2 comes before box10 even though "1" precedes "2" as
        // text.
        QTest::newRow("digit runs by value")
            << QList<MachineState>{machineState("x", "box10"), machineState("y", "box2")} << "me"
            << QList<Agent>{agent("a", "idle", "x"), agent("b", "idle", "y")} << "y{app: b} x{app: a}";
        // kiwi has no MachineState, so its group sorts by the id "kiwi", which falls before the
        // record name "mango" of m1.
        QTest::newRow("a machine without a record sorts by its id")
            << QList<MachineState>{machineState("m1", "mango")} << "me"
            << QList<Agent>{agent("a", "idle", "m1"), agent("b", "idle", "kiwi")} << "kiwi{app: b} m1{app: a}";
        // Projects follow listRank: blocked zeta first, then the two done projects with alpha2
        // before Beta case-insensitively, then idle alpha.
        QTest::newRow("projects by urgency, then name")
            << two << "m1"
            << QList<Agent>{agent("a", "idle", "m1", "/w/alpha"), agent("b", "blocked", "m1", "/w/zeta"),
                            agent("c", "done", "m1", "/w/Beta"), agent("d", "done", "m1", "/w/alpha2")}
            << "m1{zeta: b | alpha2: d | Beta: c | alpha: a}";
        // Agents order by listRank (blocked 0, working 1, done 2, idle 3, unknown 3), ties by code
        // point: D, then A before b, then c, then e before f.
        QTest::newRow("agents by list rank, then code points")
            << two << "m1"
            << QList<Agent>{agent("A", "working"), agent("b", "working"), agent("c", "done"), agent("D", "blocked"),
                            agent("e", "idle"), agent("f", "weird")}
            << "m1{app: D A b c e f}";
        // "B" (U+0042) precedes "a" (U+0061) because agent names compare by code point, unlike
        // machine names above.
        QTest::newRow("code points put capitals first inside a project")
            << two << "m1" << QList<Agent>{agent("a", "idle"), agent("B", "idle")} << "m1{app: B a}";
        // An empty cwd still forms a project, named "", and it sorts after x only because its
        // agent is idle while b is working.
        QTest::newRow("an empty directory is a project of its own")
            << two << "m1" << QList<Agent>{agent("a", "idle", "m1", ""), agent("b", "working", "m1", "/w/x")}
            << "m1{x: b | : a}";
        // Projects are keyed by directory, not by display name, so two projects both called "app"
        // stay apart; blocked b's comes first.
        QTest::newRow("same last component, different directories")
            << two << "m1"
            << QList<Agent>{agent("a", "idle", "m1", "/one/app"), agent("b", "blocked", "m1", "/two/app")}
            << "m1{app: b | app: a}";
    }

    // Only me and machines are set on the view; other MeshView fields keep their defaults in every
    // row.
    void groupOrder()
    {
        QFETCH(QList<MachineState>, machines);
        QFETCH(QString, me);
        QFETCH(QList<Agent>, agents);
        QFETCH(QString, expected);
        MeshView view;
        view.me = me;
        view.machines = machines;
        QCOMPARE(describe(groups(view, agents)), expected);
    }

    // Checks what groups carry beyond order: a pointer to the machine record, a project id of
    // machine|cwd keeping the raw cwd, a display name with the trailing slash dropped, and
    // fallbacks for a machine without a record.
    void groupsCarryTheirRecordAndProjectIds()
    {
        MeshView view;
        view.me = "m1";
        view.machines = {machineState("m1", "Desk"), machineState("empty", "Spare")};
        // "empty" has a record but no agents; "ghost" has agents but no record.
        const auto gs = groups(view, {agent("a", "idle", "m1", "/w/app/"), agent("b", "idle", "ghost", "/")});
        QCOMPARE(gs.size(), 2); // the machine without agents has no group
        QCOMPARE(gs[0].machine->name, QString("Desk"));
        QCOMPARE(gs[0].projects[0].id, QString("m1|/w/app/"));
        QCOMPARE(gs[0].projects[0].name, QString("app"));
        QCOMPARE(gs[0].projects[0].cwd, QString("/w/app/"));
        // Without a record, machine is null, the title falls back to "Machine" and machineOs still
        // gives "linux".
        QVERIFY(!gs[1].machine);
        QCOMPARE(machineTitle(gs[1]), QString("Machine"));
        QCOMPARE(machineOs(gs[1]), QString("linux"));
        QCOMPARE(gs[1].projects[0].name, QString("/"));
        // An absent snapshot with no agents yields no groups.
        QVERIFY(groups(std::nullopt, {}).isEmpty());
    }

    // before is the shown grouping, after is the next snapshot; expected is the order keepOrder
    // produces from them.
    void keepOrderUnderThePointer_data()
    {
        QTest::addColumn<QList<Agent>>("before");
        QTest::addColumn<QList<Agent>>("after");
        QTest::addColumn<QString>("expected");

        const QString app = "/w/app", api = "/w/api";
        // In after, b is blocked and a is done, which on its own would put api first; keepOrder
        // keeps app on top.
        QTest::newRow("projects re-sorted by urgency stay where they were")
            << QList<Agent>{agent("a", "blocked", "m1", app), agent("b", "working", "m1", api)}
            << QList<Agent>{agent("a", "done", "m1", app), agent("b", "blocked", "m1", api)}
            << "m1{app: a | api: b}";
        // a and b swap urgency but keep their rows b, a; newcomer c goes last even though it is
        // blocked.
        QTest::newRow("agents keep their rows; a newcomer goes last")
            << QList<Agent>{agent("a", "idle"), agent("b", "blocked")}
            << QList<Agent>{agent("a", "blocked"), agent("b", "idle"), agent("c", "blocked")}
            << "m1{app: b a c}";
        // m1 vanishes with b; m3's name "Aardvark" would sort before "Bench", yet m3 follows m2
        // because it was not shown before.
        QTest::newRow("a departed agent leaves; a new machine follows the shown ones")
            << QList<Agent>{agent("a", "idle", "m2"), agent("b", "idle", "m1")}
            << QList<Agent>{agent("a", "idle", "m2"), agent("c", "idle", "m3")}
            << "m2{app: a} m3{app: c}";
    }

    void keepOrderUnderThePointer()
    {
        QFETCH(QList<Agent>, before);
        QFETCH(QList<Agent>, after);
        QFETCH(QString, expected);
        MeshView view;
        view.me = "m1";
        view.machines = {machineState("m1", "Desk"), machineState("m2", "Bench"), machineState("m3", "Aardvark")};
        // shown is the old order the pointer sits over; keepOrder lays the new groups out in that
        // order.
        const QList<MachineGroup> shown = groups(view, before);
        const QList<MachineGroup> kept = keepOrder(shown, groups(view, after));
        QCOMPARE(describe(kept), expected);
        // Contents are the new snapshot's: only the order is the old one.
        QCOMPARE(halyard::listHeight(kept, {}), halyard::listHeight(groups(view, after), {}));
        // Applying keepOrder again to the same snapshot with its own result changes nothing, so
        // repeated refreshes stay put.
        QCOMPARE(keepOrder(kept, groups(view, after)), kept);
    }

    // Two agents equal in name, status, machine and cwd must keep their input order; only their
    // ids tell them apart, so this proves the sort is stable.
    void stableForEqualAgents()
    {
        Agent first = agent("same", "idle");
        first.id = "first";
        Agent second = agent("same", "idle");
        second.id = "second";
        const auto gs = groups(std::nullopt, {first, second});
        QCOMPARE(gs[0].projects[0].agents[0].id, QString("first"));
        QCOMPARE(gs[0].projects[0].agents[1].id, QString("second"));
    }

    // The name is the last path component after trailing slashes are dropped; a path of only
    // slashes gives "/", empty stays empty, and a relative name is kept whole.
    void projectName_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/home/me/app" << "app";
        QTest::newRow("trailing slashes") << "/home/me/app//" << "app";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("only slashes") << "///" << "/";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("relative") << "app" << "app";
    }

    void projectName()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, name);
        QCOMPARE(halyard::projectName(cwd), name);
    }

    // Agent glyphs come first, ordered by glyphRank (blocked 0, done 1, working 2), with idle and
    // unknown statuses dropped; then each subagent adds a working glyph with id agent#subN, in
    // agent list order.
    void glyphOrder_data()
    {
        QTest::addColumn<QList<Agent>>("agents");
        QTest::addColumn<QString>("expected");
        // Takes the agent by value and returns a copy with its subagent count set.
        auto withSubs = [](Agent a, qint64 n) {
            a.subagents = n;
            return a;
        };
        QTest::newRow("done above working, blocked on top, idle gives none")
            << QList<Agent>{agent("a", "working"), agent("b", "done"), agent("c", "idle"), agent("d", "blocked"),
                            agent("e", "other")}
            << "m1:d=blocked m1:b=done m1:a=working";
        // Subagent glyphs appear even when the parent is idle and draws none itself.
        QTest::newRow("idle agent with two subagents")
            << QList<Agent>{withSubs(agent("a", "idle"), 2)} << "m1:a#sub0=working m1:a#sub1=working";
        QTest::newRow("agent glyphs before subagent glyphs, each in list order")
            << QList<Agent>{withSubs(agent("a", "working"), 1), agent("b", "working"), withSubs(agent("c", "done"), 1)}
            << "m1:c=done m1:a=working m1:b=working m1:a#sub0=working m1:c#sub0=working";
        QTest::newRow("zero subagents add nothing") << QList<Agent>{withSubs(agent("a", "idle"), 0)} << "";
    }

    // The second argument to glyphs stays 0 in every row; glyphCount must equal the list length so
    // the count and the drawing agree.
    void glyphOrder()
    {
        QFETCH(QList<Agent>, agents);
        QFETCH(QString, expected);
        const auto gs = glyphs(agents, 0);
        QCOMPARE(describe(gs), expected);
        QCOMPARE(glyphCount(agents), gs.size());
    }

    // A glyph tip is the title, a newline, then a status text: for a blocked agent "Waiting on you
    // · " plus the activity, and for a subagent "Subagent running".
    void glyphTips()
    {
        Agent a = agent("a", "blocked");
        a.title = "Fix login";
        a.activity = "Which database?";
        a.subagents = 1;
        const auto gs = glyphs({a}, 0);
        QCOMPARE(gs[0].tip, QString("Fix login\nWaiting on you · Which database?"));
        QCOMPARE(gs[1].tip, QString("Fix login\nSubagent running"));
    }

    // Ten agents leave 4 unshown when collapsed and 2 when expanded, while six fit collapsed and
    // zero never shows an overflow.
    void placeholderAndColumn_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("overflow");
        QTest::newRow("ten collapsed") << 10 << false << "+4";
        QTest::newRow("ten expanded") << 10 << true << "+2";
        QTest::newRow("six collapsed fit") << 6 << false << "";
        QTest::newRow("none") << 0 << true << "";
    }

    // placeholderStatus gives "idle" when Online and "offline" when Connecting.
    void placeholderAndColumn()
    {
        QFETCH(int, count);
        QFETCH(bool, expanded);
        QFETCH(QString, overflow);
        QCOMPARE(columnOverflowText(count, expanded), overflow);
        QCOMPARE(placeholderStatus(LinkState::Online), QString("idle"));
        QCOMPARE(placeholderStatus(LinkState::Connecting), QString("offline"));
    }

    // Elapsed time is floored into one unit: seconds below 60 s, minutes below an hour, hours
    // below a day, then days; e.g. 3 599 000 ms is 59.98 minutes and reads "59m". Negative elapsed
    // reads "0s".
    void ageText_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("future") << qint64(-5000) << "0s";
        QTest::newRow("just now") << qint64(999) << "0s";
        QTest::newRow("59 s") << qint64(59'999) << "59s";
        QTest::newRow("60 s") << qint64(60'000) << "1m";
        QTest::newRow("3599 s") << qint64(3'599'000) << "59m";
        QTest::newRow("3600 s") << qint64(3'600'000) << "1h";
        QTest::newRow("86399 s") << qint64(86'399'000) << "23h";
        QTest::newRow("86400 s") << qint64(86'400'000) << "1d";
        QTest::newRow("9 days") << qint64(9 * 86'400'000LL + 5000) << "9d";
    }

    void ageText()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        // A fixed now keeps rows independent of the clock; since is now minus the row's elapsed
        // time.
        const qint64 now = 1'780'000'000'000;
        QCOMPARE(halyard::ageText(now - elapsedMs, now), text);
    }

    // Every since is valid on the wire; the difference saturates.
    void ageTextAtTheExtremes_data()
    {
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        QTest::addColumn<qint64>("since");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("text");
        // 106751991167d is qint64 max in days: 9 223 372 036 854 775 807 ms / 86 400 000 ≈ 106 751
        // 991 167.3, so the overflowing difference is clamped to the maximum.
        QTest::newRow("since at the minimum") << kMin << qint64(1'780'000'000'000) << "106751991167d";
        QTest::newRow("both at the ends") << kMin << kMax << "106751991167d";
        // since after now gives a negative difference, which reads "0s"; with since at max and now
        // at min the true difference would underflow and still reads "0s".
        QTest::newRow("since at the maximum") << kMax << qint64(1'780'000'000'000) << "0s";
        QTest::newRow("now at the minimum") << qint64(0) << kMin << "0s";
        QTest::newRow("since at the maximum, now at the minimum") << kMax << kMin << "0s";
        // A negative since is an ordinary time: 0 - (-86 400 000) is exactly one day.
        QTest::newRow("negative since") << qint64(-86'400'000) << qint64(0) << "1d";
    }

    void ageTextAtTheExtremes()
    {
        QFETCH(qint64, since);
        QFETCH(qint64, now);
        QFETCH(QString, text);
        QCOMPARE(halyard::ageText(since, now), text);
    }

    // Activity is trimmed, so " \n compiling\n" shows as "compiling" and whitespace-only counts as
    // none. Working shows activity or "Working", then the age; blocked prefers activity over age;
    // done appends activity after "Done 5m ago"; idle ignores it; unknown or empty status gives a
    // dash.
    void statusLine_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("activity"); // "<none>" for absent
        QTest::addColumn<QString>("line");
        QTest::newRow("working") << "working" << " \n compiling\n" << "compiling · 5m";
        QTest::newRow("working, no activity") << "working" << "<none>" << "Working · 5m";
        QTest::newRow("working, blank activity") << "working" << "  \n" << "Working · 5m";
        QTest::newRow("blocked") << "blocked" << "Which db?" << "Waiting on you · Which db?";
        QTest::newRow("blocked, no activity") << "blocked" << "<none>" << "Waiting on you · 5m";
        QTest::newRow("done") << "done" << "tests pass" << "Done 5m ago · tests pass";
        QTest::newRow("done, no activity") << "done" << "" << "Done 5m ago";
        QTest::newRow("idle ignores activity") << "idle" << "x" << "Idle 5m";
        QTest::newRow("unknown") << "paused" << "x" << "—";
        QTest::newRow("empty status") << "" << "<none>" << "—";
    }

    void statusLine()
    {
        QFETCH(QString, status);
        QFETCH(QString, activity);
        QFETCH(QString, line);
        Agent a = agent("a", status);
        a.since = 1'000'000;
        if (activity != "<none>")
            a.activity = activity;
        // now is since plus 5 min 30 s, so every age floors to "5m".
        QCOMPARE(halyard::statusLine(a, 1'000'000 + 5 * 60'000 + 30'000), line);
    }

    // list ranks order rows and glyph ranks order glyphs; done and working swap places between the
    // two. Matching is case-sensitive: "Working" is unknown, gets the dash and shares rank 3 with
    // idle.
    void statusVocabulary_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("glyph");
        QTest::newRow("working") << "working" << "Working" << 1 << 2;
        QTest::newRow("blocked") << "blocked" << "Needs you" << 0 << 0;
        QTest::newRow("done") << "done" << "Done" << 2 << 1;
        QTest::newRow("idle") << "idle" << "Idle" << 3 << 3;
        QTest::newRow("other") << "Working" << "—" << 3 << 3;
    }

    void statusVocabulary()
    {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(int, list);
        QFETCH(int, glyph);
        QCOMPARE(statusLabel(status), label);
        QCOMPARE(listRank(status), list);
        QCOMPARE(glyphRank(status), glyph);
    }

    // At zero the pills are empty but subagentText still reads "0 subagents running";
    // "need"/"needs" and "subagent"/"subagents" follow n.
    void pillsAndCounts_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("working");
        QTest::addColumn<QString>("subagents");
        QTest::newRow("0") << 0 << "" << "" << "0 subagents running";
        QTest::newRow("1") << 1 << "1 needs you" << "1 working" << "1 subagent running";
        QTest::newRow("2") << 2 << "2 need you" << "2 working" << "2 subagents running";
    }

    void pillsAndCounts()
    {
        QFETCH(int, n);
        QFETCH(QString, blocked);
        QFETCH(QString, working);
        QFETCH(QString, subagents);
        QCOMPARE(blockedPill(n), blocked);
        QCOMPARE(workingPill(n), working);
        QCOMPARE(subagentText(n), subagents);
    }

    // machines -1 leaves the view absent; the column label's last argument is 2 in every row,
    // which is where "2 need you" comes from.
    void summaries_data()
    {
        QTest::addColumn<int>("link"); // LinkState
        QTest::addColumn<int>("machines"); // -1: no snapshot
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("agents");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("tone"); // LinkTone
        const int up = int(LinkState::Online);
        // With no snapshot the counts read 0 and the relay is reported unreachable, with Blocked
        // tone.
        QTest::newRow("no snapshot") << up << -1 << false << 0 << "0 agents on 0 machines · relay unreachable"
                                     << "0 agents on 0 machines · 2 need you · drag to move" << int(LinkTone::Blocked);
        // One machine reads "machine" in the singular, while "agents" stays plural even for one
        // agent.
        QTest::newRow("one machine, connected")
            << up << 1 << true << 1 << "1 agents on 1 machine" << "1 agents on 1 machine · 2 need you · drag to move"
            << int(LinkTone::Done);
        QTest::newRow("empty machines count, relay down")
            << up << 3 << false << 2 << "2 agents on 3 machines · relay unreachable"
            << "2 agents on 3 machines · 2 need you · drag to move" << int(LinkTone::Blocked);
        // Any link state other than Online gives the connector text and Danger tone whatever the
        // view holds, as the next row shows for Connecting.
        QTest::newRow("link down") << int(LinkState::Offline) << 1 << true << 1 << "Connector not running"
                                   << "Halyard connector isn't running · drag to move" << int(LinkTone::Danger);
        QTest::newRow("connecting counts as down") << int(LinkState::Connecting) << -1 << false << 0
                                                   << "Connector not running"
                                                   << "Halyard connector isn't running · drag to move"
                                                   << int(LinkTone::Danger);
    }

    void summaries()
    {
        QFETCH(int, link);
        QFETCH(int, machines);
        QFETCH(bool, connected);
        QFETCH(int, agents);
        QFETCH(QString, footer);
        QFETCH(QString, column);
        QFETCH(int, tone);
        // An empty optional stands for no snapshot; otherwise machines gets that many records with
        // ids "0", "1", ...
        std::optional<MeshView> view;
        if (machines >= 0) {
            view = MeshView{};
            view->connected = connected;
            for (int i = 0; i < machines; ++i)
                view->machines << machineState(QString::number(i), "m");
        }
        const auto state = LinkState(link);
        QCOMPARE(footerText(state, view, agents), footer);
        QCOMPARE(columnAccessibilityLabel(state, view, agents, 2), column);
        QCOMPARE(int(linkTone(state, view)), tone);
    }

    void inboxDetail()
    {
        // Zero waiting gives no detail at all rather than an empty string.
        QCOMPARE(inboxTipDetail(0), std::nullopt);
        QCOMPARE(inboxTipDetail(1), std::optional<QString>("1 waiting for you"));
    }

    // Absent and "tarn" sources add nothing; the Claude and Codex apps name themselves; any other
    // source reads "in another terminal".
    void locationSuffix_data()
    {
        QTest::addColumn<QString>("source"); // "<none>" for absent
        QTest::addColumn<QString>("suffix");
        QTest::newRow("absent") << "<none>" << "";
        QTest::newRow("tarn") << "tarn" << "";
        QTest::newRow("Claude app") << "Claude app" << " · in the Claude app";
        QTest::newRow("Codex app") << "Codex app" << " · in the Codex app";
        QTest::newRow("other terminal") << "kitty" << " · in another terminal";
    }

    void locationSuffix()
    {
        QFETCH(QString, source);
        QFETCH(QString, suffix);
        Agent a = agent("a", "idle");
        if (source != "<none>")
            a.source = source;
        QCOMPARE(halyard::locationSuffix(a), suffix);
    }

    void machineHeader()
    {
        MeshView view;
        view.machines = {machineState("m1", "Desk")};
        view.online = {"m1", "ghost"};
        auto gs = groups(view, {agent("a", "blocked"), agent("b", "working"), agent("c", "working", "m1", "/x"),
                                agent("d", "idle", "ghost")});
        // {3, 1, 2} matches m1's three agents, one blocked and two working; ghost's agent d is
        // counted in its own group.
        QCOMPARE(machineCounts(gs[0]), (MachineCounts{3, 1, 2}));
        QCOMPARE(machineReach(gs[0], view), MachineReach::OnlineNoTarn); // tarn false
        // Reach needs the id in view.online; with tarn set the machine is Online, without it
        // OnlineNoTarn, and clearing online or passing no view gives Offline.
        view.machines[0].machine.tarn = true;
        // The groups are rebuilt from the updated view before reach is checked again.
        gs = groups(view, {agent("a", "idle"), agent("d", "idle", "ghost")});
        QCOMPARE(machineReach(gs[0], view), MachineReach::Online);
        QCOMPARE(machineReach(gs[1], view), MachineReach::Online); // no record, but listed online
        view.online.clear();
        QCOMPARE(machineReach(gs[0], view), MachineReach::Offline);
        QCOMPARE(machineReach(gs[0], std::nullopt), MachineReach::Offline);
        QCOMPARE(machineReachTip(MachineReach::OnlineNoTarn), QString("Online, tmux not running"));
    }

    // Each group adds 34, and when open a further 34.5 per project, 50 per agent and 6; the base
    // is 56, as the empty list shows. All open: 56 + 258.5 + 124.5 = 439.
    void listHeight_data()
    {
        QTest::addColumn<QStringList>("collapsed");
        QTest::addColumn<double>("height");
        // m1: two projects (2 agents, 1 agent); m2: one project (1 agent).
        QTest::newRow("all open") << QStringList{} << 56 + (34 + 34.5 + 100 + 34.5 + 50 + 6) + (34 + 34.5 + 50 + 6.0);
        QTest::newRow("m1 folded") << QStringList{"m1"} << 56 + 34 + (34 + 34.5 + 50 + 6.0);
        // Collapsed ids that match no group, like "gone", add nothing.
        QTest::newRow("all folded, unknown ids ignored") << QStringList{"m1", "m2", "gone"} << 56 + 34 + 34.0;
    }

    void listHeight()
    {
        QFETCH(QStringList, collapsed);
        QFETCH(double, height);
        const auto gs = groups(std::nullopt, {agent("a", "idle"), agent("b", "idle"), agent("c", "idle", "m1", "/w/o"),
                                              agent("d", "idle", "m2")});
        QCOMPARE(halyard::listHeight(gs, QSet<QString>(collapsed.begin(), collapsed.end())), height);
        QCOMPARE(halyard::listHeight({}, {}), 56.0);
    }

    // startRequest takes the machine and kind of an agent whose source is tarn or absent, else the
    // app agent in the "only an app agent" row, with the project's cwd; kind "demo" starts claude,
    // and an empty project gives nullopt.
    void newAgentTemplate_data()
    {
        QTest::addColumn<QStringList>("sources"); // "" for absent
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("machine");
        QTest::newRow("only an app agent: taken as is") << QStringList{"Codex app"} << QStringList{"codex"} << "codex"
                                                        << "mA";
        QTest::newRow("tarn agent preferred") << QStringList{"Claude app", "tarn"} << QStringList{"claude", "gemini"}
                                              << "gemini" << "mB";
        QTest::newRow("absent source counts as tarn") << QStringList{"kitty", ""} << QStringList{"grok", "pi"} << "pi"
                                                      << "mB";
        QTest::newRow("demo starts claude") << QStringList{""} << QStringList{"demo"} << "claude" << "mA";
    }

    void newAgentTemplate()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, kinds);
        QFETCH(QString, kind);
        QFETCH(QString, machine);
        Project p;
        p.name = "app";
        p.cwd = "/w/app";
        for (int i = 0; i < sources.size(); ++i) {
            // Agent 0 runs on mA and the rest on mB, so the expected machine shows which agent was
            // chosen.
            Agent a = agent(QString::number(i), "idle", i == 0 ? "mA" : "mB");
            a.kind = kinds[i];
            if (!sources[i].isEmpty())
                a.source = sources[i];
            p.agents << a;
        }
        QCOMPARE(startRequest(p), (std::optional<StartRequest>(StartRequest{machine, "/w/app", kind})));
        QCOMPARE(newAgentTip(p), QString("Start a new agent in app"));
        QCOMPARE(startRequest(Project{}), std::nullopt);
    }

    // Hovered rows always offer Talk, plus Open for app sources, Stop when working, and Close pane
    // for tarn or absent sources; unhovered rows show only Stop, for working agents not in an app.
    void rowButtons_data()
    {
        QTest::addColumn<QString>("source"); // "" for absent
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QString>("buttons");
        QTest::newRow("Claude app working, hovered") << "Claude app" << "working" << true << "Talk to a|Open in the Claude app|Stop a";
        QTest::newRow("Claude app working") << "Claude app" << "working" << false << "";
        QTest::newRow("other terminal idle, hovered") << "kitty" << "idle" << true << "Talk to a";
        QTest::newRow("other terminal working") << "kitty" << "working" << false << "Stop a";
        QTest::newRow("tarn working, hovered") << "tarn" << "working" << true << "Talk to a|Stop a|Close a's tmux pane";
        QTest::newRow("tarn working") << "tarn" << "working" << false << "Stop a";
        QTest::newRow("absent source done, hovered") << "" << "done" << true << "Talk to a|Close a's tmux pane";
        QTest::newRow("absent source idle") << "" << "idle" << false << "";
    }

    void rowButtons()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(bool, hovered);
        QFETCH(QString, buttons);
        Agent a = agent("a", status);
        if (!source.isEmpty())
            a.source = source;
        QStringList tips;
        // Buttons come back in display order, each mapped to a tooltip that names the agent.
        for (RowButton b : halyard::rowButtons(a, hovered))
            tips << rowButtonTip(b, a);
        QCOMPARE(tips.join('|'), buttons);
    }

    // The name shows beside the title only when not hovered, when it differs from the title, and
    // when both lengths total at most 44: 30 + 14 fits, 30 + 15 does not.
    void rowName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("shown");
        QTest::newRow("short pair") << "Fix login" << "alpha" << false << true;
        QTest::newRow("hovered hides it") << "Fix login" << "alpha" << true << false;
        QTest::newRow("same as title") << "alpha" << "alpha" << false << false;
        QTest::newRow("30 + 15 is too long") << QString(30, 'x') << QString(15, 'y') << false << false;
        QTest::newRow("44 in all fits") << QString(30, 'x') << QString(14, 'y') << false << true;
    }

    void rowName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(bool, hovered);
        QFETCH(bool, shown);
        Agent a = agent(name, "idle");
        a.title = title;
        QCOMPARE(rowShowsName(a, hovered), shown);
    }

    // The tip is the name, " · ", the status line, then the location suffix; since 0 and now 120
    // 000 ms give "Idle 2m".
    void rowTipEndsWithLocation()
    {
        Agent a = agent("ada", "idle");
        a.since = 0;
        a.source = "kitty";
        QCOMPARE(rowTip(a, 120'000), QString("ada · Idle 2m · in another terminal"));
    }

    // Each toggle flips one id in the collapsed set and emits collapsedChanged, so four toggles
    // give four signals even though m2 ends where it started; unknown ids such as "gone" are kept.
    void collapsedMachinesPersist()
    {
        QTemporaryDir dir;
        // A temporary directory keeps this ini file apart from real settings and removes it
        // afterwards.
        QSettings settings(dir.filePath("halyard.conf"), QSettings::IniFormat);
        {
            Prefs prefs(&settings);
            AgentsListUI ui(&prefs);
            QVERIFY(ui.collapsed().isEmpty());
            QSignalSpy changed(&ui, &AgentsListUI::collapsedChanged);
            ui.toggle("m1");
            ui.toggle("gone");
            ui.toggle("m2");
            ui.toggle("m2");
            QCOMPARE(changed.count(), 4);
        }
        // The inner block has ended prefs and ui; a second QSettings reads the file back, and the
        // stored list holds "gone" before "m1" though m1 was toggled first.
        QSettings reread(dir.filePath("halyard.conf"), QSettings::IniFormat);
        QCOMPARE(reread.value("collapsedMachines").toStringList(), (QStringList{"gone", "m1"}));
        Prefs prefs(&reread);
        AgentsListUI again(&prefs);
        QCOMPARE(again.collapsed(), (QSet<QString>{"m1", "gone"}));
    }
};

// QTEST_GUILESS_MAIN runs every slot with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestGroups)
#include "test_groups.moc"
