/*
 * Holds a simulated mesh built from a JSON scenario: machines with their agents and inboxes,
 * per-agent details, which machines are up, and whether the relay is connected. The parsing
 * helpers throw ScenarioError on any malformed value, so a bad scenario stops at the first wrong
 * field with a message naming it. addMachine, addAgent and addItem build the state, apply replays
 * later scenario steps, and act carries out user actions. Changes to a machine's agents or inbox
 * go through bump so its seq counter moves. view, terminalLines and peekRecord read the state back
 * for clients.
 */
#include "MeshState.h"

#include <QSet>

#include <QFileInfo>
#include <QSysInfo>

#include <cmath>

using halyard::Agent;
using halyard::Item;
using halyard::Machine;
using halyard::MachineState;

namespace cleat {

namespace {

// Every parse error leaves through this throw; none of the functions here catch it.
[[noreturn]] void fail(const QString& msg) { throw ScenarioError(msg.toStdString()); }

// A JSON null counts as missing, so "key": null takes the default.
bool absent(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() || v.isNull();
}

// Absent or null gives def, or throws when required. A present value of any type other than string
// throws even when the field is not required.
QString str(const QJsonObject& o, const char* key, const QString& def = {}, bool required = false)
{
    if (absent(o, key)) {
        if (required)
            fail(QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
        return def;
    }
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    return v.toString();
}

// Separates absent from empty: absent or null gives nothing, while "" gives an empty string.
std::optional<QString> optStr(const QJsonObject& o, const char* key)
{
    if (absent(o, key))
        return std::nullopt;
    return str(o, key);
}

bool boolean(const QJsonObject& o, const char* key, bool def)
{
    if (absent(o, key))
        return def;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool())
        fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
    return v.toBool();
}

double number(const QJsonObject& o, const char* key, double def)
{
    if (absent(o, key))
        return def;
    const QJsonValue v = o.value(QLatin1String(key));
    // isfinite also rejects non-finite doubles that the JSON value may hold.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        fail(QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
    return v.toDouble();
}

// number() does the type check first. A fractional value such as 2.5 then throws while 3.0 passes,
// and the value is read back with toInteger. An absent key returns def.
qint64 integer(const QJsonObject& o, const char* key, qint64 def)
{
    const double d = number(o, key, double(def));
    if (std::floor(d) != d)
        fail(QStringLiteral("\"%1\" must be a whole number").arg(QLatin1String(key)));
    return absent(o, key) ? def : o.value(QLatin1String(key)).toInteger();
}

// A single string is also accepted and split on newlines, so "a\nb" becomes ["a", "b"] and ""
// becomes one empty line.
QStringList strings(const QJsonObject& o, const char* key)
{
    if (absent(o, key))
        return {};
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString().split(QLatin1Char('\n'));
    if (!v.isArray())
        fail(QStringLiteral("\"%1\" must be a list of strings").arg(QLatin1String(key)));
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString())
            fail(QStringLiteral("\"%1\" must be a list of strings").arg(QLatin1String(key)));
        out << e.toString();
    }
    return out;
}

// Unlike the other helpers there is no default: absent or null also throws.
QJsonObject object(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isObject())
        fail(QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)));
    return v.toObject();
}

// "since": epoch ms; "since_ago" (or "ago"): seconds before nowMs.
qint64 when(const QJsonObject& o, const char* absKey, const char* agoKey, qint64 nowMs)
{
    // The absolute key wins when both are present. Example: nowMs 10000 and since_ago 1.5 give
    // 10000 - 1500 = 8500. With neither key the result is nowMs itself.
    if (!absent(o, absKey))
        return integer(o, absKey, 0);
    return nowMs - qint64(std::llround(number(o, agoKey, 0) * 1000.0));
}

QString hostName()
{
    const QString h = QSysInfo::machineHostName();
    return h.isEmpty() ? QStringLiteral("this computer") : h;
}

// Uses the last path component as the project name: "/home/dev/app" gives "app". "/" or a path
// ending in a slash has no file name and is returned whole.
QString project(const QString& cwd)
{
    const QString name = QFileInfo(cwd).fileName();
    return name.isEmpty() ? cwd : name;
}

// Sixteen names that freshAgentName hands out in this order before it falls back to numbered
// names.
const QStringList kNames{
    QStringLiteral("otter"),  QStringLiteral("heron"), QStringLiteral("lynx"),   QStringLiteral("wren"),
    QStringLiteral("moth"),   QStringLiteral("finch"), QStringLiteral("orca"),   QStringLiteral("ibis"),
    QStringLiteral("vole"),   QStringLiteral("kite"),  QStringLiteral("marten"), QStringLiteral("plover"),
    QStringLiteral("stoat"),  QStringLiteral("tern"),  QStringLiteral("newt"),   QStringLiteral("egret"),
};

} // namespace

// --- lookups ---

int MeshState::machineIndex(const QString& id) const
{
    // Linear scan; -1 means no machine has the id, and bump ignores it.
    for (int i = 0; i < machines.size(); ++i)
        if (machines[i].machine.id == id)
            return i;
    return -1;
}

const Machine* MeshState::machine(const QString& id) const
{
    const int i = machineIndex(id);
    return i < 0 ? nullptr : &machines[i].machine;
}

// Searches every machine's agents. When mi is given it receives the owning machine's index so the
// caller can bump it. The pointer points into machines and is valid only until that list or its
// agents change.
Agent* MeshState::agentMut(const QString& id, int* mi)
{
    for (int i = 0; i < machines.size(); ++i)
        for (Agent& a : machines[i].agents)
            if (a.id == id) {
                if (mi)
                    *mi = i;
                return &a;
            }
    return nullptr;
}

// Reuses agentMut's search; nothing is modified through the result.
const Agent* MeshState::agent(const QString& id) const { return const_cast<MeshState*>(this)->agentMut(id); }

const Item* MeshState::item(const QString& id) const
{
    for (const MachineState& m : machines)
        for (const Item& it : m.inbox)
            if (it.id == id)
                return &it;
    return nullptr;
}

bool MeshState::reachable(const QString& machineId) const
{
    // The machine must be marked up, and unless it is this machine (me) the relay must also be
    // connected. This machine therefore stays reachable while the relay is down.
    return up.value(machineId) && (connected || machineId == me);
}

halyard::MeshView MeshState::view() const
{
    // A copy of the state; online lists only the machines reachable() accepts at this moment.
    halyard::MeshView v;
    v.me = me;
    v.machines = machines;
    for (const MachineState& m : machines)
        if (reachable(m.machine.id))
            v.online << m.machine.id;
    v.connected = connected;
    v.smart = smart;
    v.primary = primary;
    v.brain = brain;
    v.claudeHooks = claudeHooks;
    v.relayError = relayError;
    v.tarnInstall = tarnInstall;
    v.tarnInstallError = tarnInstallError;
    return v;
}

// --- changes ---

void MeshState::bump(int mi)
{
    // Out-of-range indexes, such as -1 from a failed lookup, are ignored.
    if (mi >= 0 && mi < machines.size())
        ++machines[mi].seq;
}

// Item ids are searched on every machine, and each machine whose inbox lost an item is bumped.
void MeshState::removeItem(const QString& id)
{
    for (int i = 0; i < machines.size(); ++i)
        if (machines[i].inbox.removeIf([&](const Item& it) { return it.id == id; }) > 0)
            bump(i);
}

// Drops items whose agent no longer exists on any machine, and reports whether any inbox changed.
bool MeshState::dropOrphanItems()
{
    QSet<QString> alive;
    for (const auto& m : machines)
        for (const auto& a : m.agents)
            alive.insert(a.id);
    bool changed = false;
    for (int i = 0; i < machines.size(); ++i)
        if (machines[i].inbox.removeIf([&](const Item& it) { return !alive.contains(it.agent); }) > 0) {
            bump(i);
            changed = true;
        }
    return changed;
}

// questions selects which half goes: true removes only the agent's questions, false only its other
// items such as recaps.
void MeshState::removeItemsOf(const QString& agentId, bool questions)
{
    for (int i = 0; i < machines.size(); ++i)
        if (machines[i].inbox.removeIf(
                [&](const Item& it) { return it.agent == agentId && it.isQuestion() == questions; })
            > 0)
            bump(i);
}

// A question is open only while its agent waits; once the agent moves on,
// the question was settled elsewhere and leaves the inbox.
void MeshState::setStatus(Agent& a, const QString& status, qint64 nowMs)
{
    const QString was = a.status;
    a.status = status;
    // since is reset even when the status is unchanged.
    a.since = nowMs;
    // Activity only describes working, so any other status clears it.
    if (status != QLatin1String("working"))
        a.activity.reset();
    if (was == QLatin1String("blocked") && status != QLatin1String("blocked"))
        removeItemsOf(a.id, true);
}

// Copies the detail's subagent count onto the agent, as nothing rather than 0 when there are none.
void MeshState::syncSubagents(Agent& a)
{
    const qint64 n = details.value(a.id).subagents.size();
    a.subagents = n > 0 ? std::optional<qint64>(n) : std::nullopt;
}

// Returns the first unused kNames entry. Once all sixteen are taken it tries kind-2, kind-3 and so
// on, for example "codex-2". The loop ends because only finitely many names are in use.
QString MeshState::freshAgentName(const QString& kind) const
{
    QSet<QString> used;
    for (const MachineState& m : machines)
        for (const Agent& a : m.agents)
            used.insert(a.name);
    for (const QString& n : kNames)
        if (!used.contains(n))
            return n;
    for (int i = 2;; ++i) {
        const QString n = kind + QLatin1Char('-') + QString::number(i);
        if (!used.contains(n))
            return n;
    }
}

// A machine marked down is reported as offline; otherwise reachable() failed because the relay is
// disconnected. An unknown id is shown as is.
QString MeshState::unreachableReason(const QString& machineId) const
{
    const Machine* m = machine(machineId);
    const QString name = m ? m->name : machineId;
    if (!up.value(machineId))
        return name + QStringLiteral(" is offline.");
    return QStringLiteral("Can't reach ") + name + QStringLiteral(": the relay is unreachable.");
}

// first makes the machine routing and primary unless the object says otherwise. online defaults to
// true, and a new machine's seq starts at 1. A duplicate id throws before anything is added.
void MeshState::addMachine(const QJsonObject& o, bool first)
{
    Machine m;
    m.id = str(o, "id", {}, true);
    if (machineIndex(m.id) >= 0)
        fail(QStringLiteral("duplicate machine id \"%1\"").arg(m.id));
    m.name = str(o, "name", hostName());
    m.os = str(o, "os", QStringLiteral("linux"));
    m.canRoute = boolean(o, "can_route", first);
    m.primary = boolean(o, "primary", first);
    m.tarn = boolean(o, "tarn", true);
    m.version = str(o, "version", QStringLiteral(CLEAT_VERSION));
    if (!absent(o, "folders"))
        m.folders = strings(o, "folders");
    MachineState s;
    s.seq = 1;
    s.machine = m;
    machines << s;
    up[m.id] = boolean(o, "online", true);
}

void MeshState::addAgent(const QJsonObject& o, qint64 nowMs)
{
    Agent a;
    a.id = str(o, "id", {}, true);
    if (agent(a.id))
        fail(QStringLiteral("duplicate agent id \"%1\"").arg(a.id));
    // An agent without a machine key runs on this machine (me). The machine must already exist, so
    // scenarios add machines before their agents.
    a.machine = str(o, "machine", me);
    const int mi = machineIndex(a.machine);
    if (mi < 0)
        fail(QStringLiteral("agent \"%1\": unknown machine \"%2\"").arg(a.id, a.machine));
    // Default panes are numbered from nextAgent_, the same counter act() uses for new agent ids.
    a.pane = str(o, "pane", QStringLiteral("%") + QString::number(nextAgent_++));
    a.kind = str(o, "kind", QStringLiteral("claude"));
    a.name = str(o, "name", a.id);
    a.title = str(o, "title");
    a.cwd = str(o, "cwd", QStringLiteral("/home/dev"));
    a.status = str(o, "status", QStringLiteral("idle"));
    a.since = when(o, "since", "since_ago", nowMs);
    a.source = optStr(o, "source");
    a.session = optStr(o, "session");
    a.activity = optStr(o, "activity");
    a.readOnly = optStr(o, "read_only");

    AgentDetail d;
    d.model = optStr(o, "model");
    d.branch = optStr(o, "branch");
    d.screen = optStr(o, "screen");
    d.terminal = strings(o, "terminal");
    if (!absent(o, "transcript")) {
        const QJsonValue t = o.value(QLatin1String("transcript"));
        if (!t.isArray())
            fail(QStringLiteral("\"transcript\" must be a list"));
        for (const QJsonValue& e : t.toArray()) {
            if (!e.isObject())
                fail(QStringLiteral("transcript entries must be objects"));
            const QJsonObject m = e.toObject();
            TranscriptMsg msg{str(m, "role", QStringLiteral("agent")), str(m, "text", {}, true), std::nullopt};
            if (!absent(m, "ts") || !absent(m, "ago"))
                msg.ts = when(m, "ts", "ago", nowMs);
            d.addMessage(msg);
        }
    }
    // A number n creates n placeholder subagents, "Background task 1" to n, all started at the
    // agent's since. A list takes descriptions, or objects with a description and a start time.
    if (!absent(o, "subagents")) {
        const QJsonValue s = o.value(QLatin1String("subagents"));
        if (s.isDouble()) {
            for (qint64 i = 0, n = integer(o, "subagents", 0); i < n; ++i)
                d.subagents << Subagent{QStringLiteral("Background task %1").arg(i + 1), a.since};
        } else if (s.isArray()) {
            for (const QJsonValue& e : s.toArray()) {
                if (e.isString())
                    d.subagents << Subagent{e.toString(), a.since};
                else if (e.isObject())
                    d.subagents << Subagent{str(e.toObject(), "description", {}, true),
                                            when(e.toObject(), "started", "ago", nowMs)};
                else
                    fail(QStringLiteral("subagents must be descriptions or objects"));
            }
        } else {
            fail(QStringLiteral("\"subagents\" must be a number or a list"));
        }
    }
    // The detail must be stored before syncSubagents, which reads the count back from details.
    details.insert(a.id, d);
    syncSubagents(a);
    machines[mi].agents << a;
    bump(mi);
}

// Options given as bare labels are numbered by position from 1; objects may set their own n. With
// touchAgent the item also acts on its agent: a question blocks it, and any other kind marks it
// done.
void MeshState::addItem(const QJsonObject& o, qint64 nowMs, bool touchAgent)
{
    Item it;
    it.id = str(o, "id", {}, true);
    if (item(it.id))
        fail(QStringLiteral("duplicate item id \"%1\"").arg(it.id));
    it.agent = str(o, "agent", {}, true);
    it.kind = str(o, "kind", QStringLiteral("question"));
    it.title = str(o, "title", {}, true);
    it.body = optStr(o, "body");
    if (!absent(o, "options")) {
        const QJsonValue ov = o.value(QLatin1String("options"));
        if (!ov.isArray())
            fail(QStringLiteral("\"options\" must be a list"));
        QList<halyard::Option> opts;
        for (const QJsonValue& e : ov.toArray()) {
            halyard::Option op;
            if (e.isString()) {
                op.n = opts.size() + 1;
                op.label = e.toString();
            } else if (e.isObject()) {
                const QJsonObject eo = e.toObject();
                op.n = integer(eo, "n", opts.size() + 1);
                op.label = str(eo, "label", {}, true);
                if (!absent(eo, "recommended"))
                    op.recommended = boolean(eo, "recommended", false);
            } else {
                fail(QStringLiteral("options must be labels or objects"));
            }
            opts << op;
        }
        it.options = opts;
    }
    if (!absent(o, "replies"))
        it.replies = strings(o, "replies");
    it.created = when(o, "created", "ago", nowMs);

    // The item goes to its agent's machine. For an unknown agent it goes to the machine named in
    // the item, or else this one, so items may name agents that don't exist.
    int mi = -1;
    Agent* a = agentMut(it.agent, &mi);
    if (!a)
        mi = machineIndex(str(o, "machine", me));
    if (mi < 0)
        fail(QStringLiteral("item \"%1\": unknown machine").arg(it.id));
    // Marking a blocked agent done also drops its open question, through setStatus.
    if (a && touchAgent) {
        // One open question and one recap per agent: a newer one replaces the older.
        removeItemsOf(a->id, it.isQuestion());
        setStatus(*a, it.isQuestion() ? QStringLiteral("blocked") : QStringLiteral("done"), nowMs);
    }
    machines[mi].inbox << it;
    bump(mi);
}

// Replays one scenario step named by "do". needAgent and needMachine bump the machine before the
// change, so a step that touches an agent or machine marks it changed even when no value differs.
void MeshState::apply(const QJsonObject& step, qint64 nowMs)
{
    const QString op = str(step, "do", {}, true);
    auto needAgent = [&]() -> Agent& {
        const QString id = str(step, "agent", {}, true);
        int mi = -1;
        Agent* a = agentMut(id, &mi);
        if (!a)
            fail(QStringLiteral("unknown agent \"%1\"").arg(id));
        bump(mi);
        return *a;
    };
    auto needMachine = [&]() {
        const QString id = str(step, "machine", {}, true);
        const int mi = machineIndex(id);
        if (mi < 0)
            fail(QStringLiteral("unknown machine \"%1\"").arg(id));
        bump(mi);
        return id;
    };

    if (op == QLatin1String("status")) {
        Agent& a = needAgent();
        setStatus(a, str(step, "status", {}, true), nowMs);
        // contains() rather than absent(): an explicit "activity": null clears the activity, while
        // leaving the key out keeps whatever setStatus left.
        if (step.contains(QLatin1String("activity")))
            a.activity = optStr(step, "activity");
        if (!absent(step, "title"))
            a.title = str(step, "title");
    } else if (op == QLatin1String("activity")) {
        Agent& a = needAgent();
        a.activity = optStr(step, "activity");
    } else if (op == QLatin1String("title")) {
        Agent& a = needAgent();
        a.title = str(step, "title", {}, true);
    } else if (op == QLatin1String("add_agent")) {
        const QJsonObject o = object(step, "agent");
        // Re-adding an existing id first kills the old agent, taking its inbox and details with
        // it, so the step replaces the agent.
        if (agent(str(o, "id", {}, true))) {
            ActRequest kill{QStringLiteral("kill"), str(o, "id")};
            act(kill, nowMs);
        }
        addAgent(o, nowMs);
    } else if (op == QLatin1String("remove_agent")) {
        const Agent& a = needAgent();
        ActRequest kill{QStringLiteral("kill"), a.id};
        act(kill, nowMs);
    } else if (op == QLatin1String("add_item")) {
        const QJsonObject o = object(step, "item");
        // Removing first lets add_item replace an item with the same id instead of failing as a
        // duplicate.
        removeItem(str(o, "id", {}, true));
        addItem(o, nowMs, true);
    } else if (op == QLatin1String("remove_item")) {
        const QString id = str(step, "item", {}, true);
        if (!item(id))
            fail(QStringLiteral("unknown item \"%1\"").arg(id));
        removeItem(id);
    } else if (op == QLatin1String("subagent_start")) {
        Agent& a = needAgent();
        details[a.id].subagents << Subagent{str(step, "description", {}, true), nowMs};
        syncSubagents(a);
    } else if (op == QLatin1String("subagent_end")) {
        Agent& a = needAgent();
        auto& subs = details[a.id].subagents;
        const QString desc = str(step, "description");
        // Removes the first subagent with the given description. When none matches, the first
        // entry is removed instead, and an empty list is left alone.
        int at = 0;
        for (int i = 0; i < subs.size(); ++i)
            if (subs[i].description == desc) {
                at = i;
                break;
            }
        if (!subs.isEmpty())
            subs.removeAt(at);
        syncSubagents(a);
    } else if (op == QLatin1String("message")) {
        Agent& a = needAgent();
        details[a.id].addMessage(TranscriptMsg{str(step, "role", QStringLiteral("agent")),
                                               str(step, "text", {}, true), nowMs});
    } else if (op == QLatin1String("machine_offline")) {
        up[needMachine()] = false;
    } else if (op == QLatin1String("machine_online")) {
        up[needMachine()] = true;
    } else if (op == QLatin1String("add_machine")) {
        const QJsonObject o = object(step, "machine");
        // An existing machine is only marked online again; its other fields are not updated.
        if (machineIndex(str(o, "id", {}, true)) < 0)
            addMachine(o, false);
        else
            up[str(o, "id")] = true;
    } else if (op == QLatin1String("relay_down")) {
        connected = false;
        relayError = str(step, "error", QStringLiteral("The relay isn't answering."));
    } else if (op == QLatin1String("relay_up")) {
        connected = true;
        relayError.reset();
    } else {
        fail(QStringLiteral("unknown step \"%1\"").arg(op));
    }
}

// start and clear work without an agent; every other action needs an agent on a reachable machine.
// Failures change nothing and carry the user-facing reason.
ActOutcome MeshState::act(const ActRequest& r, qint64 nowMs)
{
    auto failed = [](const QString& text) { return ActOutcome{false, text, std::nullopt}; };

    if (r.action == QLatin1String("start")) {
        const int mi = machineIndex(r.machine);
        if (mi < 0)
            return failed(QStringLiteral("There's no machine \"%1\" in the mesh.").arg(r.machine));
        if (!reachable(r.machine))
            return failed(unreachableReason(r.machine));
        if (!r.cwd.startsWith(QLatin1Char('/')))
            return failed(QStringLiteral("The folder must be an absolute path."));
        Agent a;
        // Skips ids that scenario agents already use, for example an agent-3 from the scenario
        // when the counter reaches 3.
        do
            a.id = QStringLiteral("agent-%1").arg(nextAgent_++);
        while (agent(a.id));
        a.machine = r.machine;
        a.pane = QStringLiteral("%") + QString::number(nextAgent_);
        a.kind = r.kind;
        a.name = freshAgentName(r.kind);
        a.cwd = r.cwd;
        a.since = nowMs;
        a.source = QStringLiteral("tarn");
        AgentDetail d;
        if (r.text.isEmpty()) {
            a.title = QStringLiteral("New %1 session").arg(r.kind);
            a.status = QStringLiteral("idle");
        } else {
            // Example: a 75-character first line becomes its first 59 characters plus an ellipsis,
            // 60 in all. Lines of up to 60 characters are kept whole.
            const QString first = r.text.section(QLatin1Char('\n'), 0, 0).simplified();
            a.title = first.size() > 60 ? first.left(59) + QChar(0x2026) : first;
            a.status = QStringLiteral("working");
            a.activity = QStringLiteral("Reading the project");
            d.addMessage(TranscriptMsg{QStringLiteral("me"), r.text, nowMs});
        }
        details.insert(a.id, d);
        machines[mi].agents << a;
        bump(mi);
        return ActOutcome{true,
                          QStringLiteral("Started %1, a new %2 agent in %3 on %4.")
                              .arg(a.name, a.kind, project(a.cwd), machines[mi].machine.name),
                          a.id};
    }

    // Clearing needs no reachable machine, and the outcome names the item's owner as the agent.
    if (r.action == QLatin1String("clear")) {
        const Item* it = item(r.item);
        if (!it)
            return failed(QStringLiteral("That inbox item is gone."));
        const QString owner = it->agent;
        removeItem(r.item);
        return ActOutcome{true, QStringLiteral("Cleared."), owner};
    }

    int mi = -1;
    Agent* a = agentMut(r.agent, &mi);
    if (!a)
        return failed(QStringLiteral("There's no agent \"%1\"; it may have ended.").arg(r.agent));
    if (!reachable(a->machine))
        return failed(unreachableReason(a->machine));
    // Name and id are copied because kill removes the agent that a points to.
    const QString name = a->name;
    const QString id = a->id;

    if (r.action == QLatin1String("stop")) {
        setStatus(*a, QStringLiteral("idle"), nowMs);
        bump(mi);
        return ActOutcome{true, QStringLiteral("Stopped %1.").arg(name), id};
    }
    if (r.action == QLatin1String("focus"))
        return ActOutcome{true, QStringLiteral("Brought %1 to the front.").arg(name), id};
    if (r.action == QLatin1String("kill")) {
        machines[mi].agents.removeIf([&](const Agent& x) { return x.id == id; });
        // Nobody is left to answer or to have finished: its whole inbox goes with it.
        removeItemsOf(id, true);
        removeItemsOf(id, false);
        details.remove(id);
        bump(mi);
        return ActOutcome{true, QStringLiteral("Closed %1.").arg(name), id};
    }
    if (r.action == QLatin1String("answer")) {
        const Item* it = item(r.item);
        if (!it)
            return failed(QStringLiteral("That question is gone; %1 may have moved on.").arg(name));
        if (it->agent != id)
            return failed(QStringLiteral("That question belongs to another agent."));
        QString label = QString::number(r.option);
        // Without listed options the answer is the option number as text. With options, the number
        // must match one option's n, and that option's label is recorded; option 2 labelled "Yes"
        // gives "Answered otter: Yes."
        if (it->options && !it->options->isEmpty()) {
            const auto& opts = *it->options;
            const auto found = std::find_if(opts.begin(), opts.end(),
                                            [&](const halyard::Option& o) { return o.n == r.option; });
            if (found == opts.end())
                return failed(QStringLiteral("%1 offered no option %2.").arg(name, QString::number(r.option)));
            label = found->label;
        }
        removeItem(r.item);
        // The agent is looked up again after the inbox changed, rather than reusing the earlier
        // pointer.
        a = agentMut(id, &mi);
        setStatus(*a, QStringLiteral("working"), nowMs);
        details[id].addMessage(TranscriptMsg{QStringLiteral("me"), label, nowMs});
        bump(mi);
        return ActOutcome{true, QStringLiteral("Answered %1: %2.").arg(name, label), id};
    }
    if (r.action == QLatin1String("prompt")) {
        if (a->readOnly)
            return failed(QStringLiteral("%1 can't be messaged from Halyard: %2").arg(name, *a->readOnly));
        // An item sent with the prompt, such as the question being replied to, is removed first.
        // If that item is already gone, the prompt is not sent.
        if (!r.item.isEmpty()) {
            if (!item(r.item))
                return failed(QStringLiteral("That inbox item is gone."));
            removeItem(r.item);
            a = agentMut(id, &mi);
        }
        setStatus(*a, QStringLiteral("working"), nowMs);
        details[id].addMessage(TranscriptMsg{QStringLiteral("me"),
                                             r.hasScreenshot ? r.text + QStringLiteral(" [screenshot]") : r.text,
                                             nowMs});
        bump(mi);
        return ActOutcome{true, QStringLiteral("Sent to %1.").arg(name), id};
    }
    return failed(QStringLiteral("Unknown action \"%1\".").arg(r.action));
}

// Trims from the oldest end until both the count and character limits hold, but always keeps the
// newest message, even one that alone exceeds kMaxTranscriptChars. messageChars keeps the running
// total, so no recount is needed.
void AgentDetail::addMessage(TranscriptMsg m)
{
    messageChars += m.text.size();
    messages << std::move(m);
    while (messages.size() > 1 && (messages.size() > kMaxTranscriptMessages || messageChars > kMaxTranscriptChars)) {
        messageChars -= messages.front().text.size();
        messages.removeFirst();
    }
}

// --- read and peek ---

QStringList MeshState::terminalLines(const QString& agentId) const
{
    // Starts from the agent's fixed terminal lines, then adds each transcript message as a block
    // after a blank separator. The user's messages start with "> " and continue indented, tool
    // output is indented, and other roles are printed as is.
    const AgentDetail d = details.value(agentId);
    QStringList out = d.terminal;
    for (const TranscriptMsg& m : d.messages) {
        if (!out.isEmpty())
            out << QString();
        const QStringList lines = m.text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (m.role == QLatin1String("me"))
                out << (i == 0 ? QStringLiteral("> ") : QStringLiteral("  ")) + lines[i];
            else if (m.role == QLatin1String("tool"))
                out << QStringLiteral("  ") + lines[i];
            else
                out << lines[i];
        }
    }
    // A working agent gets a final "* activity..." line, or "* Working..." when no activity is
    // set.
    if (const Agent* a = agent(agentId); a && a->status == QLatin1String("working")) {
        out << QString();
        out << QStringLiteral("* ") + a->activity.value_or(QStringLiteral("Working")) + QStringLiteral("...");
    }
    // Only the last kMaxTerminalLines lines are kept.
    if (out.size() > kMaxTerminalLines)
        out.remove(0, out.size() - kMaxTerminalLines);
    return out;
}

// Takes the last limit messages. A limit above the count returns all of them, and zero or less
// returns none. An unknown agent gives empty messages and subagents and no optional fields.
QJsonObject MeshState::peekRecord(const QString& agentId, int limit) const
{
    const AgentDetail d = details.value(agentId);
    QJsonArray msgs;
    for (qsizetype i = std::max<qsizetype>(0, d.messages.size() - limit); i < d.messages.size(); ++i) {
        const TranscriptMsg& m = d.messages[i];
        QJsonObject o{{"role", m.role}, {"text", m.text}};
        if (m.ts)
            o.insert(QLatin1String("ts"), *m.ts);
        msgs << o;
    }
    QJsonArray subs;
    for (const Subagent& s : d.subagents)
        subs << QJsonObject{{"description", s.description}, {"started", s.started}};
    QJsonObject o{{"messages", msgs}, {"subagents", subs}};
    if (d.model)
        o.insert(QLatin1String("model"), *d.model);
    if (d.branch)
        o.insert(QLatin1String("branch"), *d.branch);
    if (d.screen)
        o.insert(QLatin1String("screen"), *d.screen);
    return o;
}

} // namespace cleat
