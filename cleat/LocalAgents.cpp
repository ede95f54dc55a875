/*
 * Finds the coding agents the current user runs on this Linux machine, mostly in tmux panes, and
 * turns what their screens and hook events show into a status per agent and an inbox of questions
 * and "done" notices. A background thread calls poll() every pollMs; each round lists panes and
 * processes without holding mu_, captures only the screens whose pane change key moved, then
 * merges the results under mu_, bumps seq_ and calls the change callback. Claude hook events
 * arrive through hook() and, once an agent is marked hooked, take over most status changes from
 * the screen readings. act() and startAgent() carry out user requests by driving tmux outside the
 * lock, then look the agent up again under mu_ before updating it, since a poll may have dropped
 * it meanwhile. view(), terminal(), peek() and tools() give snapshots for readers.
 */
#include "LocalAgents.h"

#include "ClaudeHooks.h"
#include "Home.h"
#include "MeshFiles.h"
#include "Procs.h"
#include "SessionLog.h"
#include "Spawn.h"
#include "TerminalWindow.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <future>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace cleat {

namespace {

// Milliseconds since the epoch; used for the since and created stamps and for the 2000 ms settle
// check in applyScreen.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Nothing on a screen or in a log is taken whole.
constexpr int kScreenLines = 300;
// kReadLines is how many lines terminal() asks tmux for; kLogTail is how many bytes are read from
// the end of a Claude session log.
constexpr int kReadLines = 2000;
constexpr qint64 kLogTail = 512 * 1024;

// Display name for an agent kind; an unknown kind comes back as given, so "foo" stays "foo".
QString kindName(const QString& kind)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("claude"), QStringLiteral("Claude Code")}, {QStringLiteral("codex"), QStringLiteral("Codex")},
        {QStringLiteral("opencode"), QStringLiteral("OpenCode")},  {QStringLiteral("gemini"), QStringLiteral("Gemini CLI")},
        {QStringLiteral("grok"), QStringLiteral("Grok CLI")},      {QStringLiteral("pi"), QStringLiteral("Pi")},
    };
    return names.value(kind, kind);
}

// First run of at least two dot-separated numbers plus any suffix: "tmux 3.3a" gives "3.3a", "x
// 0.1.2-beta" gives "0.1.2-beta", and a lone "3" matches nothing, giving an empty string.
QString versionIn(const QByteArray& text)
{
    static const QRegularExpression re(QStringLiteral("\\d+(?:\\.\\d+)+[A-Za-z0-9.+-]*"));
    return re.match(QString::fromUtf8(text)).captured(0);
}

} // namespace

// The machine id and name come from the mesh file when it sets them, else "local" and the host
// name. tarn records whether tmux is installed; startAgent refuses to start anything without it.
LocalAgents::LocalAgents(LocalOptions options)
    : options_(std::move(options))
    , uid_(::getuid())
    , hostName_(QSysInfo::machineHostName())
{
    const auto mesh = readMesh();
    machine_.id = mesh && !mesh->machine.isEmpty() ? mesh->machine : QStringLiteral("local");
    machine_.name = mesh && !mesh->name.isEmpty() ? mesh->name : hostName_;
    machine_.os = QStringLiteral("linux");
    machine_.canRoute = true;
    machine_.primary = true;
    machine_.tarn = Tmux::installed();
    machine_.version = QStringLiteral(CLEAT_VERSION);
}

LocalAgents::~LocalAgents() { stop(); }

// onChange_ is assigned before the thread exists, so the thread always sees the callback.
void LocalAgents::start(std::function<void()> onChange)
{
    onChange_ = std::move(onChange);
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set under mu_ so the wait predicate in run() sees it, and notify_all ends the wait
// at once rather than after pollMs. When start() was never called the thread isn't joinable and
// nothing is joined.
void LocalAgents::stop()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// Each round polls with mu_ released, then waits up to pollMs unless stopping_ or wake_ turns
// true; wake_ is reset after every wait, so one wake request gives one early round.
void LocalAgents::run()
{
    std::unique_lock lock(mu_);
    while (!stopping_) {
        lock.unlock();
        poll();
        lock.lock();
        cv_.wait_for(lock, std::chrono::milliseconds(options_.pollMs), [this] { return stopping_ || wake_; });
        wake_ = false;
    }
}

// Runs on whichever thread caused the change: the poll thread, or the caller of hook() or act().
void LocalAgents::changed()
{
    if (onChange_)
        onChange_();
}

// pollMu_ keeps rounds from overlapping, since hook() and startAgent() also call poll() from their
// own threads. Panes from every tmux socket and the process list are gathered without mu_.
void LocalAgents::poll()
{
    std::lock_guard round(pollMu_);
    QList<TmuxPane> panes;
    for (const QString& socket : tmuxSockets(uid_, options_.tmuxSockets))
        if (const auto list = Tmux(socket).listPanes())
            panes += *list;
    const QList<ProcInfo> procs = procs_.read(uid_);
    const QList<FoundAgent> found = findAgents(panes, procs, uid_, hostName_);

    // Screens are read only where tmux says something moved.
    QList<const FoundAgent*> toRead;
    {
        std::lock_guard lock(mu_);
        // parents_ (pid to parent pid) is rebuilt each round for agentForPid.
        parents_.clear();
        for (const ProcInfo& p : procs)
            parents_.insert(p.pid, p.ppid);
        for (const FoundAgent& f : found) {
            const Tracked* t = tracked(f.id);
            // A screen is read only when the agent is new or its pane's change key differs from
            // the one stored at the last merge; agents with no pane are never captured. The
            // pointers stay valid because found is not changed before merge.
            if (f.pane && (!t || t->screenKey != f.pane->changeKey))
                toRead << &f;
        }
    }
    QHash<QString, QStringList> screens;
    for (const FoundAgent* f : toRead)
        if (const auto lines = Tmux(f->pane->socket).capture(f->pane->id))
            screens.insert(f->id, lines->mid(std::max<qsizetype>(0, lines->size() - kScreenLines)));

    // seq_ grows only when merge reports a visible change, so readers of view() can compare seq
    // values.
    bool moved = false;
    {
        std::lock_guard lock(mu_);
        moved = merge(found, screens);
        if (moved)
            ++seq_;
    }
    if (moved)
        changed();
}

LocalAgents::Tracked* LocalAgents::tracked(const QString& id)
{
    const auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : &it.value();
}

const LocalAgents::Tracked* LocalAgents::tracked(const QString& id) const
{
    const auto it = agents_.constFind(id);
    return it == agents_.constEnd() ? nullptr : &it.value();
}

// Needs mu_ held. Drops agents no longer found along with their inbox items, adds new ones with a
// unique name, refreshes the fields discovery supplies, then applies any new screen reading.
// Returns whether anything visible changed.
bool LocalAgents::merge(const QList<FoundAgent>& found, const QHash<QString, QStringList>& screens)
{
    const qint64 now = nowMs();
    bool moved = false;
    QSet<QString> present;
    for (const FoundAgent& f : found)
        present.insert(f.id);
    // Iterates over a copy because removeAll changes order_.
    for (const QString& id : QStringList(order_)) {
        if (present.contains(id))
            continue;
        order_.removeAll(id);
        agents_.remove(id);
        removeItemsOf(id);
        moved = true;
    }

    for (const FoundAgent& f : found) {
        Tracked* t = tracked(f.id);
        if (!t) {
            // Every name already tracked is passed to uniqueName so the new agent's name differs
            // from all of them.
            QSet<QString> taken;
            for (const Tracked& o : std::as_const(agents_))
                taken.insert(o.agent.name);
            Tracked n;
            n.agent.id = f.id;
            n.agent.machine = machine_.id;
            n.agent.kind = f.kind;
            n.agent.name = uniqueName(f.cwd, f.kind, taken);
            n.agent.status = QStringLiteral("idle");
            n.agent.since = now;
            order_ << f.id;
            t = &agents_.insert(f.id, n).value();
            // A prompt startAgent queued under this pane id moves to the agent when the pane's
            // agent first appears; applyScreen types it once the screen reads Idle.
            if (f.pane)
                if (const QString text = pendingPrompts_.take(f.pane->id); !text.isEmpty())
                    t->pendingPrompt = text;
            moved = true;
        }
        // Works on a copy so the comparison below can tell whether discovery changed anything;
        // status, since, session and activity carry over from the tracked agent.
        halyard::Agent a = t->agent;
        a.pane = f.pane ? f.pane->id : QString();
        a.title = f.title;
        a.cwd = f.cwd;
        a.kind = f.kind;
        // A tmux pane is the default place; only other terminals are named.
        a.source = f.pane ? std::nullopt : std::optional<QString>(f.source);
        a.readOnly = f.readOnly.isEmpty() ? std::nullopt : std::optional<QString>(f.readOnly);
        if (a != t->agent) {
            t->agent = a;
            moved = true;
        }
        t->found = f;
        // Storing the change key makes the next poll skip this pane until tmux reports it moved.
        if (f.pane)
            t->screenKey = f.pane->changeKey;
        const auto screen = screens.constFind(f.id);
        if (screen != screens.constEnd())
            moved |= applyScreen(*t, readScreen(*screen), now);
    }
    return moved;
}

// Setting the same status again does nothing, so since keeps the time the agent entered it;
// activity is kept only while working.
void LocalAgents::setStatus(Tracked& t, const QString& status, qint64 now)
{
    if (t.agent.status == status)
        return;
    t.agent.status = status;
    t.agent.since = now;
    if (status != QLatin1String("working"))
        t.agent.activity.reset();
}

// Maps one screen reading onto the agent's status and inbox. The agent and items_ are copied first
// and compared at the end to report a change. For hooked agents the hooks drive working and done;
// the screen only fills in a question's menu and clears a blocked state left behind.
bool LocalAgents::applyScreen(Tracked& t, const ScreenReading& r, qint64 now)
{
    const halyard::Agent before = t.agent;
    const QList<halyard::Item> itemsBefore = items_;
    const QString& id = t.agent.id;
    switch (r.state) {
    case ScreenReading::Choice: {
        auto open = std::find_if(items_.begin(), items_.end(),
                                 [&](const halyard::Item& i) { return i.agent == id && i.isQuestion(); });
        // The hook raised the question, so its item is kept and only enriched, not replaced.
        if (t.hooked && open != items_.end()) {
            // The hook raised the question; the screen adds what it offers.
            if (!open->options || open->options->isEmpty())
                open->options = r.options;
            if (!r.question.isEmpty() && !open->body)
                open->body = r.question;
            setStatus(t, QStringLiteral("blocked"), now);
            break;
        }
        // The same question is already open: nothing changes, so the item's id and created time
        // stay the same across rounds.
        if (open != items_.end() && open->options == r.options && open->body == r.question)
            break;
        // Any other items of the agent, a done notice included, give way to the new question.
        removeItemsOf(id);
        addItem(id, QStringLiteral("question"), r.question.isEmpty() ? QStringLiteral("Waiting for your choice") : r.question,
                r.question, r.options, now);
        setStatus(t, QStringLiteral("blocked"), now);
        break;
    }
    // For an unhooked agent, working on screen clears its items, as any question has been answered
    // or the done notice superseded.
    case ScreenReading::Working:
        if (t.hooked)
            break;
        removeItemsOf(id);
        setStatus(t, QStringLiteral("working"), now);
        t.agent.activity = r.activity.isEmpty() ? std::nullopt : std::optional<QString>(r.activity);
        break;
    case ScreenReading::Idle:
        // A queued prompt is typed on the first Idle screen; Enter is sent only when typing
        // worked. The prompt is cleared either way, so it is tried once, and the agent counts as
        // working.
        if (!t.pendingPrompt.isEmpty() && t.found.pane) {
            QString error;
            const Tmux tmux(t.found.pane->socket);
            if (tmux.typeLiteral(t.found.pane->id, t.pendingPrompt, &error))
                tmux.sendKeys(t.found.pane->id, {QStringLiteral("Enter")}, &error);
            t.pendingPrompt.clear();
            setStatus(t, QStringLiteral("working"), now);
            break;
        }
        if (t.hooked) {
            // A question answered in the terminal that no hook follows up (a
            // refusal): the prompt is back, so nothing waits for the user. A
            // question only just raised may not be drawn yet.
            const bool settled = now - t.agent.since > 2000;
            if (t.agent.status == QLatin1String("blocked") && settled) {
                removeItemsOf(id, QStringLiteral("question"));
                setStatus(t, QStringLiteral("idle"), now);
            }
            break;
        }
        // Unhooked: working turning idle means the agent finished, giving a done item with its
        // last message; blocked turning idle means the question is gone.
        if (t.agent.status == QLatin1String("working")) {
            removeItemsOf(id);
            addItem(id, QStringLiteral("done"), QStringLiteral("%1 finished").arg(t.agent.name),
                    r.lastMessage.isEmpty() ? std::nullopt : std::optional<QString>(r.lastMessage), std::nullopt, now);
            setStatus(t, QStringLiteral("done"), now);
        } else if (t.agent.status == QLatin1String("blocked")) {
            removeItemsOf(id, QStringLiteral("question"));
            setStatus(t, QStringLiteral("idle"), now);
        }
        break;
    case ScreenReading::Unknown:
        break;
    }
    return t.agent != before || items_ != itemsBefore;
}

// An empty kind matches every kind of the agent's items.
void LocalAgents::removeItemsOf(const QString& agent, const QString& kind)
{
    items_.removeIf([&](const halyard::Item& i) { return i.agent == agent && (kind.isEmpty() || i.kind == kind); });
}

void LocalAgents::addItem(const QString& agent, const QString& kind, const QString& title,
                          const std::optional<QString>& body, const std::optional<QList<halyard::Option>>& options,
                          qint64 now)
{
    halyard::Item item;
    // Ids are the agent id, a dash and a serial shared by all agents that only ever grows, e.g.
    // "%3-17", so an id is not reused while this object lives.
    item.id = agent + QLatin1Char('-') + QString::number(++itemSerial_);
    item.agent = agent;
    item.kind = kind;
    item.title = oneLine(title, 300);
    item.body = body;
    item.options = options;
    item.created = now;
    items_ << item;
}

// Copies state under mu_: agents in discovery order, one machine that is always online, connected
// and primary.
halyard::MeshView LocalAgents::view() const
{
    std::lock_guard lock(mu_);
    halyard::MachineState ms;
    ms.seq = seq_;
    ms.machine = machine_;
    for (const QString& id : order_)
        ms.agents << agents_.value(id).agent;
    ms.inbox = items_;
    halyard::MeshView v;
    v.me = machine_.id;
    v.machines = {ms};
    v.online = {machine_.id};
    v.connected = true;
    v.smart = false;
    v.primary = true;
    return v;
}

// Needs mu_ held. Walks from pid up through parents_ and returns the first agent whose process is
// that pid or an ancestor: a hook run by shell 900 whose parent is agent 850 finds agent 850. An
// unknown pid maps to parent 0, which ends the walk, as does pid 1 or a pid seen before.
LocalAgents::Tracked* LocalAgents::agentForPid(qint64 pid)
{
    QSet<qint64> visited;
    for (qint64 p = pid; p > 1 && !visited.contains(p); p = parents_.value(p, 0)) {
        visited.insert(p);
        for (Tracked& t : agents_)
            if (t.found.pid == p)
                return &t;
    }
    return nullptr;
}

// Checks the JSON and the event name, refuses a pid owned by another user, finds the agent, then
// applies the event under mu_. The lock is taken three times because poll() and the screen capture
// run without it; the agent is found again each time as it may have gone.
ActOutcome LocalAgents::hook(const QByteArray& body)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return {false, QStringLiteral("The hook event isn't a JSON object."), std::nullopt};
    const QJsonObject o = doc.object();
    const QString event = o.value(QLatin1String("event")).toString();
    const QJsonObject payload = o.value(QLatin1String("payload")).toObject();
    const qint64 pid = o.value(QLatin1String("pid")).toInteger(0);
    if (!claudeHookEvents().contains(event))
        return {false, QStringLiteral("Unknown hook event \"%1\".").arg(oneLine(event, 60)), std::nullopt};
    // A process of another user can't speak for an agent of ours.
    if (pid > 0) {
        const auto owner = ownerOf(pid);
        if (owner && *owner != uid_)
            return {false, QStringLiteral("Process %1 belongs to another user.").arg(pid), std::nullopt};
    }
    const QString session = payload.value(QLatin1String("session_id")).toString();
    const QString cwd = payload.value(QLatin1String("cwd")).toString();

    // Match order: the hook's process or an ancestor, then the session id, then the cwd, but only
    // when exactly one claude agent works there; two claude agents in one folder give no match.
    auto find = [&]() -> Tracked* {
        if (Tracked* t = agentForPid(pid))
            return t;
        Tracked* byCwd = nullptr;
        int sameCwd = 0;
        for (Tracked& t : agents_) {
            if (!session.isEmpty() && t.agent.session == session)
                return &t;
            if (!cwd.isEmpty() && t.agent.cwd == cwd && t.agent.kind == QLatin1String("claude")) {
                byCwd = &t;
                ++sameCwd;
            }
        }
        return sameCwd == 1 ? byCwd : nullptr;
    };
    // An agent that has just started may not be known yet: look again before giving up.
    bool known = false;
    {
        std::lock_guard lock(mu_);
        known = find() != nullptr;
    }
    // poll() takes mu_ itself, so it runs with the lock released.
    if (!known)
        poll();

    std::optional<QStringList> screen;
    std::optional<TmuxPane> pane;
    {
        std::lock_guard lock(mu_);
        Tracked* t = find();
        if (!t)
            return {false, QStringLiteral("No agent on this computer matches that hook event."), std::nullopt};
        // Only a Notification needs the screen, to read the menu of choices.
        if (event == QLatin1String("Notification") && t->found.pane)
            pane = t->found.pane;
    }
    // The menu a question offers is on the screen; read it outside the lock.
    if (pane)
        screen = Tmux(pane->socket).capture(pane->id);

    const qint64 now = nowMs();
    QString name;
    {
        std::lock_guard lock(mu_);
        Tracked* t = find();
        if (!t)
            return {false, QStringLiteral("No agent on this computer matches that hook event."), std::nullopt};
        name = t->agent.name;
        // Once hooked, Working and Idle screen readings stop changing this agent's status in
        // applyScreen.
        t->hooked = true;
        if (!session.isEmpty())
            t->agent.session = oneLine(session, 120);
        const QString& id = t->agent.id;
        if (event == QLatin1String("SessionStart")) {
            setStatus(*t, QStringLiteral("idle"), now);
        } else if (event == QLatin1String("UserPromptSubmit")) {
            removeItemsOf(id);
            setStatus(*t, QStringLiteral("working"), now);
            t->agent.activity.reset();
        } else if (event == QLatin1String("PreToolUse") || event == QLatin1String("PostToolUse")) {
            removeItemsOf(id, QStringLiteral("question"));
            setStatus(*t, QStringLiteral("working"), now);
            const QString tool = oneLine(payload.value(QLatin1String("tool_name")).toString(), 80);
            if (event == QLatin1String("PreToolUse") && !tool.isEmpty())
                t->agent.activity = tool;
        } else if (event == QLatin1String("Notification")) {
            const QString message = oneLine(payload.value(QLatin1String("message")).toString(), 300);
            const QString type = payload.value(QLatin1String("notification_type")).toString();
            // A reminder that the agent has been idle is no question.
            if (type == QLatin1String("idle_prompt") || message.contains(QLatin1String("waiting for your input"))) {
                // nothing
            } else {
                // When the screen shows a menu, its question and options go on the item so
                // "answer" can pick by number; otherwise the item has no options.
                const ScreenReading r = screen ? readScreen(*screen) : ScreenReading{};
                removeItemsOf(id);
                const bool menu = r.state == ScreenReading::Choice;
                addItem(id, QStringLiteral("question"), message.isEmpty() ? QStringLiteral("Needs your answer") : message,
                        menu && !r.question.isEmpty() ? std::optional<QString>(r.question) : std::nullopt,
                        menu ? std::optional<QList<halyard::Option>>(r.options) : std::nullopt, now);
                setStatus(*t, QStringLiteral("blocked"), now);
            }
        } else if (event == QLatin1String("Stop")) {
            // The last message comes from the payload, else from the tail of the Claude log; the
            // done item's body is cut to 4000 characters.
            QString last = payload.value(QLatin1String("last_assistant_message")).toString();
            if (last.isEmpty() && t->agent.kind == QLatin1String("claude"))
                last = parseClaudeLog(readTail(claudeLogPath(t->agent.cwd, t->agent.session.value_or(QString())), kLogTail), 1)
                           .lastAgentText;
            removeItemsOf(id);
            addItem(id, QStringLiteral("done"), QStringLiteral("%1 finished").arg(t->agent.name),
                    last.isEmpty() ? std::nullopt : std::optional<QString>(last.left(4000)), std::nullopt, now);
            setStatus(*t, QStringLiteral("done"), now);
        }
        // Bumped for every accepted event, even one that changed nothing.
        ++seq_;
    }
    changed();
    return {true, QStringLiteral("%1: %2").arg(name, event), std::nullopt};
}

// "start" and "clear" are handled on their own. Other actions copy the agent under mu_, drive its
// pane through tmux with the lock released, then update the agent under mu_ if it is still
// tracked.
ActOutcome LocalAgents::act(const ActRequest& r)
{
    const auto fail = [&](const QString& text) { return ActOutcome{false, text, r.agent.isEmpty() ? std::nullopt : std::optional<QString>(r.agent)}; };
    if (r.action == QLatin1String("start"))
        return startAgent(r);
    if (r.action == QLatin1String("clear")) {
        std::lock_guard lock(mu_);
        const qsizetype before = items_.size();
        // Matches the item id alone, whatever agent the item belongs to.
        items_.removeIf([&](const halyard::Item& i) { return i.id == r.item; });
        if (items_.size() == before)
            return {false, QStringLiteral("There's no inbox item \"%1\".").arg(r.item), std::nullopt};
        ++seq_;
        changed();
        return {true, QStringLiteral("Cleared."), std::nullopt};
    }

    FoundAgent f;
    QString name;
    std::optional<halyard::Item> item;
    {
        std::lock_guard lock(mu_);
        const Tracked* t = tracked(r.agent);
        if (!t)
            return {false, QStringLiteral("There's no agent \"%1\" on this computer.").arg(r.agent), std::nullopt};
        f = t->found;
        name = t->agent.name;
        if (!r.item.isEmpty())
            for (const halyard::Item& i : items_)
                if (i.id == r.item && i.agent == r.agent)
                    item = i;
    }
    // Focus on a terminal other than tmux names that terminal; other actions on such an agent
    // return its readOnly text as the reason.
    if (r.action == QLatin1String("focus") && !f.pane)
        return fail(QStringLiteral("%1 runs in %2, which Halyard can't bring forward.").arg(name, f.source));
    if (!f.pane)
        return fail(f.readOnly);
    const Tmux tmux(f.pane->socket);
    const QString pane = f.pane->id;
    QString error;
    QString text;

    if (r.action == QLatin1String("prompt")) {
        // A message that is blank once reduced by typeableText is refused before anything is
        // typed.
        if (typeableText(r.text).trimmed().isEmpty())
            return fail(QStringLiteral("There's nothing to send."));
        if (!tmux.typeLiteral(pane, r.text, &error) || !tmux.sendKeys(pane, {QStringLiteral("Enter")}, &error))
            return fail(QStringLiteral("Couldn't type into %1's pane: %2").arg(name, error));
        text = QStringLiteral("Typed your message into %1's pane and pressed Enter.").arg(name);
    } else if (r.action == QLatin1String("answer")) {
        if (!item || !item->isQuestion())
            return fail(QStringLiteral("%1 has no open question \"%2\".").arg(name, r.item));
        QString label;
        // With a menu, the option must be one it lists; without one, any number from 1 up is
        // accepted.
        if (item->options && !item->options->isEmpty()) {
            const auto it = std::find_if(item->options->begin(), item->options->end(),
                                         [&](const halyard::Option& o) { return o.n == r.option; });
            if (it == item->options->end())
                return fail(QStringLiteral("The question has no option %1.").arg(r.option));
            label = it->label;
        } else if (r.option < 1) {
            return fail(QStringLiteral("The question has no option %1.").arg(r.option));
        }
        // Answered in the terminal meanwhile: a digit now would land in whatever the pane shows.
        if (const auto screen = tmux.capture(pane)) {
            const ScreenReading shown = readScreen(*screen);
            if (!stillAsks(shown, item->options.value_or(QList<halyard::Option>{}))) {
                {
                    std::lock_guard lock(mu_);
                    items_.removeIf([&](const halyard::Item& i) { return i.id == r.item; });
                    if (Tracked* t = tracked(r.agent); t && t->agent.status == QLatin1String("blocked"))
                        setStatus(*t, shown.state == ScreenReading::Idle ? QStringLiteral("idle") : QStringLiteral("working"), nowMs());
                    ++seq_;
                }
                changed();
                return fail(QStringLiteral("%1 isn't asking that any more, so Halyard typed nothing.").arg(name));
            }
        }
        // answerKeys gives the keys that pick option r.option for this kind of agent.
        if (!tmux.sendKeys(pane, answerKeys(f.kind, r.option), &error))
            return fail(QStringLiteral("Couldn't answer in %1's pane: %2").arg(name, error));
        text = label.isEmpty() ? QStringLiteral("Chose option %1 for %2.").arg(r.option).arg(name)
                               : QStringLiteral("Chose %1 (\u201c%2\u201d) for %3.").arg(r.option).arg(label, name);
    } else if (r.action == QLatin1String("stop")) {
        const QStringList keys = stopKeys(f.kind);
        if (!tmux.sendKeys(pane, keys, &error))
            return fail(QStringLiteral("Couldn't interrupt %1: %2").arg(name, error));
        // A bare "C-c" is reported as Ctrl+C; other key lists are shown joined by spaces.
        text = QStringLiteral("Sent %1 to %2.").arg(keys.join(QLatin1Char(' ')) == QLatin1String("C-c")
                                                         ? QStringLiteral("Ctrl+C") : keys.join(QLatin1Char(' ')), name);
    } else if (r.action == QLatin1String("kill")) {
        if (!tmux.killPane(pane, &error))
            return fail(QStringLiteral("Couldn't close %1's pane: %2").arg(name, error));
        text = QStringLiteral("Closed %1's pane.").arg(name);
    } else if (r.action == QLatin1String("focus")) {
        qint64 client = 0;
        if (!tmux.focus(pane, &client, &error))
            return fail(QStringLiteral("Couldn't select %1's pane: %2").arg(name, error));
        QString why;
        // A client of 0 means no terminal is attached to this tmux server.
        if (!client)
            text = QStringLiteral("Selected %1's pane; no terminal shows tmux now (tmux attach shows it).").arg(name);
        else if (raiseTerminalOf(client, &why))
            text = QStringLiteral("Selected %1's pane and brought its terminal forward.").arg(name);
        else
            text = QStringLiteral("Selected %1's pane in tmux; %2.").arg(name, why);
    } else {
        return fail(QStringLiteral("Unknown action \"%1\".").arg(r.action));
    }

    {
        std::lock_guard lock(mu_);
        // Kill drops the agent at once instead of waiting for the next poll; prompt clears all its
        // items and answer only its questions, and both set working. If the agent vanished
        // meanwhile nothing is updated, yet changed() still runs.
        if (Tracked* t = tracked(r.agent)) {
            const qint64 now = nowMs();
            if (r.action == QLatin1String("kill")) {
                order_.removeAll(r.agent);
                agents_.remove(r.agent);
                removeItemsOf(r.agent);
            } else if (r.action == QLatin1String("prompt") || r.action == QLatin1String("answer")) {
                if (r.action == QLatin1String("answer"))
                    removeItemsOf(r.agent, QStringLiteral("question"));
                else
                    removeItemsOf(r.agent);
                setStatus(*t, QStringLiteral("working"), now);
            }
            ++seq_;
        }
    }
    changed();
    return {true, text, r.agent};
}

ActOutcome LocalAgents::startAgent(const ActRequest& r)
{
    const auto fail = [](const QString& text) { return ActOutcome{false, text, std::nullopt}; };
    // Checks in turn: the machine named is this one, the kind is known, the folder is an absolute
    // existing directory, the program is found and tmux is installed.
    if (!r.machine.isEmpty() && r.machine != machine_.id)
        return fail(QStringLiteral("\"%1\" isn't this computer.").arg(r.machine));
    if (!agentKinds().contains(r.kind))
        return fail(QStringLiteral("Halyard doesn't know the agent kind \"%1\".").arg(oneLine(r.kind, 40)));
    const QFileInfo dir(r.cwd);
    if (r.cwd.isEmpty() || !dir.isAbsolute() || !dir.isDir())
        return fail(QStringLiteral("The folder %1 doesn't exist.").arg(oneLine(r.cwd)));
    const QString program = findProgram(r.kind);
    if (program.isEmpty())
        return fail(QStringLiteral("%1 isn't installed on this computer.").arg(kindName(r.kind)));
    if (!machine_.tarn)
        return fail(QStringLiteral("tmux isn't installed on this computer."));

    // The socket the user named comes first, then a running default server.
    QStringList sockets = options_.tmuxSockets;
    sockets += tmuxSockets(uid_, {});
    QString chosen;
    for (const QString& s : sockets)
        if (Tmux(s).listPanes()) {
            chosen = s;
            break;
        }
    // No server runs: the per-user tmux folder is created under TMUX_TMPDIR or /tmp with mode
    // 0700, and the first configured socket or that folder's "default" is used, e.g.
    // /tmp/tmux-1000/default for uid 1000.
    if (chosen.isEmpty()) {
        const QString base = qEnvironmentVariable("TMUX_TMPDIR").isEmpty() ? QStringLiteral("/tmp") : qEnvironmentVariable("TMUX_TMPDIR");
        const QString dirPath = QStringLiteral("%1/tmux-%2").arg(base).arg(uid_);
        QDir().mkpath(dirPath);
        ::chmod(dirPath.toLocal8Bit().constData(), 0700);
        chosen = options_.tmuxSockets.value(0, dirPath + QStringLiteral("/default"));
    }
    QString error;
    const auto pane = Tmux(chosen).newWindow(dir.absoluteFilePath(), {program}, &error);
    if (!pane)
        return fail(QStringLiteral("Couldn't open a tmux window: %1").arg(error));
    // The prompt waits under the pane id until merge hands it to the agent and its screen first
    // reads Idle.
    if (!r.text.trimmed().isEmpty()) {
        std::lock_guard lock(mu_);
        pendingPrompts_.insert(*pane, r.text);
    }
    // The agent's id is the pane's, known before the program has started.
    std::optional<QString> agent;
    // The id comes from paneAgentId for the new pane; it stays empty when the listing fails or
    // lacks the pane.
    if (const auto panes = Tmux(chosen).listPanes())
        for (const TmuxPane& p : *panes)
            if (p.id == *pane)
                agent = paneAgentId(p);
    // Polling now makes the new agent appear in view() before this returns.
    poll();
    return {true,
            QStringLiteral("Started %1 in %2 (tmux pane %3).").arg(kindName(r.kind), QDir::toNativeSeparators(dir.absoluteFilePath()), *pane),
            agent};
}

// No value for an unknown agent; an agent outside tmux gives its readOnly text as one line;
// otherwise up to kReadLines lines of the pane, or a fixed message when capture fails.
std::optional<QStringList> LocalAgents::terminal(const QString& agent) const
{
    std::optional<TmuxPane> pane;
    QString readOnly;
    {
        std::lock_guard lock(mu_);
        const Tracked* t = tracked(agent);
        if (!t)
            return std::nullopt;
        pane = t->found.pane;
        readOnly = t->found.readOnly;
    }
    if (!pane)
        return QStringList{readOnly};
    const auto lines = Tmux(pane->socket).capture(pane->id, kReadLines);
    return lines ? *lines : QStringList{QStringLiteral("The pane can't be read right now.")};
}

// Messages and model come from the tail of the Claude log, for claude agents only; others get an
// empty message list. Branch and screen are added when they can be read; subagents is always an
// empty array.
std::optional<QJsonObject> LocalAgents::peek(const QString& agent, int limit) const
{
    halyard::Agent a;
    std::optional<TmuxPane> pane;
    {
        std::lock_guard lock(mu_);
        const Tracked* t = tracked(agent);
        if (!t)
            return std::nullopt;
        a = t->agent;
        pane = t->found.pane;
    }
    SessionMessages log;
    if (a.kind == QLatin1String("claude"))
        log = parseClaudeLog(readTail(claudeLogPath(a.cwd, a.session.value_or(QString())), kLogTail), limit);
    QJsonObject o{{"messages", log.messages}, {"subagents", QJsonArray()}};
    if (log.model)
        o.insert(QLatin1String("model"), *log.model);
    if (const auto branch = gitBranch(a.cwd))
        o.insert(QLatin1String("branch"), *branch);
    if (pane)
        if (const auto screen = Tmux(pane->socket).capture(pane->id))
            o.insert(QLatin1String("screen"), screen->join(QLatin1Char('\n')));
    return o;
}

// Returns the cached list unless refresh is set. Each probe runs on its own thread, and the
// futures are collected in order, so rows keep a fixed order: tmux first, then agentKinds() order.
// Two refreshes at once both probe; the later write to the cache wins.
std::optional<QJsonArray> LocalAgents::tools(bool refresh)
{
    {
        std::lock_guard lock(mu_);
        if (tools_ && !refresh)
            return tools_;
    }
    // Each program says its own version; they run side by side, each on a short leash.
    std::vector<std::future<QJsonObject>> rows;
    rows.push_back(std::async(std::launch::async, [] {
        const QString v = Tmux::version();
        QJsonObject o{{"id", "tmux"}, {"name", "tmux"}, {"installed", !v.isEmpty()}, {"update", false}};
        if (!v.isEmpty())
            o.insert(QLatin1String("version"), versionIn(v.toUtf8()));
        else
            o.insert(QLatin1String("install"), QStringLiteral("sudo apt install tmux"));
        return o;
    }));
    for (const QString& kind : agentKinds())
        rows.push_back(std::async(std::launch::async, [kind] {
            const QString path = findProgram(kind);
            QJsonObject o{{"id", kind}, {"name", kindName(kind)}, {"installed", !path.isEmpty()}, {"update", false}};
            if (!path.isEmpty()) {
                // Each program gets 3000 ms to answer --version.
                const SpawnResult r = spawnProgram({path, QStringLiteral("--version")}, 3000);
                // A version is recorded only when the run succeeded and version-like text appears
                // in its output or error stream.
                if (const QString v = versionIn(r.out + r.err); r.ok() && !v.isEmpty())
                    o.insert(QLatin1String("version"), v);
            }
            return o;
        }));
    QJsonArray list;
    for (auto& f : rows)
        list << f.get();
    std::lock_guard lock(mu_);
    tools_ = list;
    return list;
}

} // namespace cleat
