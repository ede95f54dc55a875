/*
 * Loads a scenario, an initial mesh plus a timed list of changes, and plays it back as a live mesh
 * source. parseScenario checks the JSON field by field, turns relative times into absolute ones
 * and dry-runs every step on a copy, so bad steps fail at load. SimulatedMesh runs the timeline on
 * a worker thread started by start and ended by stop or the destructor; mu_ guards the state, the
 * callback and the stop flag, and each change is applied under mu_ while the callback runs after
 * the lock is released.
 */
#include "SimulatedMesh.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace cleat {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// A missing or null key reads as empty; any other non-array throws ScenarioError naming the key.
QJsonArray arrayAt(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        throw ScenarioError(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(key)).toStdString());
    return v.toArray();
}

QJsonObject objectAt(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isObject())
        throw ScenarioError(QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)).toStdString());
    return v.toObject();
}

QJsonObject elementObject(const QJsonValue& v, const QString& where)
{
    if (!v.isObject())
        throw ScenarioError((where + QStringLiteral(": must be an object")).toStdString());
    return v.toObject();
}

// Later rounds of a looping timeline create agents and items again; they get
// fresh ids so they never collide with what the first round left behind.
QJsonObject renamed(QJsonObject step, const QSet<QString>& born, const QString& suffix)
{
    // Only ids listed in born get the suffix: with suffix ".2", {agent: "a1"} becomes "a1.2" when
    // a timeline step creates a1, while an agent of the initial mesh keeps its id so steps still
    // reach it.
    auto fix = [&](QJsonObject& o, const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && born.contains(v.toString()))
            o.insert(QLatin1String(key), v.toString() + suffix);
    };
    fix(step, "agent");
    fix(step, "item");
    // Steps that create an agent or item carry it as an object, whose own id and owning agent are
    // renamed the same way.
    for (const char* nested : {"agent", "item"}) {
        const QJsonValue v = step.value(QLatin1String(nested));
        if (v.isObject()) {
            QJsonObject o = v.toObject();
            fix(o, "id");
            fix(o, "agent");
            step.insert(QLatin1String(nested), o);
        }
    }
    return step;
}

} // namespace

std::optional<Scenario> parseScenario(const QByteArray& json, qint64 now, QString* error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = pe.error != QJsonParseError::NoError
                         ? QStringLiteral("not valid JSON (%1 at offset %2)").arg(pe.errorString()).arg(pe.offset)
                         : QStringLiteral("the file must hold one JSON object");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    Scenario s;
    QString where;
    // Every ScenarioError below lands in the catch at the end, prefixed with where, e.g.
    // "timeline[3]: ..."; where is cleared between sections so errors about the whole file carry
    // no prefix.
    try {
        MeshState& m = s.initial;
        const QJsonArray machines = arrayAt(root, "machines");
        if (machines.isEmpty())
            throw ScenarioError("\"machines\" must list at least one machine");
        for (int i = 0; i < machines.size(); ++i) {
            where = QStringLiteral("machines[%1]").arg(i);
            m.addMachine(elementObject(machines[i], where), i == 0);
        }
        where.clear();
        // me defaults to the first machine's id and must name a listed machine.
        m.me = root.value(QLatin1String("me")).toString(m.machines.first().machine.id);
        if (!m.machine(m.me))
            throw ScenarioError("\"me\" names no machine");
        m.connected = root.value(QLatin1String("connected")).toBool(true);
        m.smart = root.value(QLatin1String("smart")).toBool(false);
        m.primary = root.value(QLatin1String("primary")).toBool(true);
        // Each key is optional: absent or null leaves the field as MeshState has it, a string sets
        // it, anything else fails.
        for (auto [key, field] : {std::pair{"brain", &m.brain}, std::pair{"relay_error", &m.relayError},
                                  std::pair{"tarn_install", &m.tarnInstall},
                                  std::pair{"tarn_install_error", &m.tarnInstallError}}) {
            const QJsonValue v = root.value(QLatin1String(key));
            if (v.isString())
                *field = v.toString();
            else if (!v.isUndefined() && !v.isNull())
                throw ScenarioError(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)).toStdString());
        }
        const QJsonArray agents = arrayAt(root, "agents");
        for (int i = 0; i < agents.size(); ++i) {
            where = QStringLiteral("agents[%1]").arg(i);
            m.addAgent(elementObject(agents[i], where), now);
        }
        const QJsonArray inbox = arrayAt(root, "inbox");
        for (int i = 0; i < inbox.size(); ++i) {
            where = QStringLiteral("inbox[%1]").arg(i);
            m.addItem(elementObject(inbox[i], where), now, false);
        }
        where.clear();
        s.usage = objectAt(root, "usage");
        // "resets_in" (seconds from now) is the file's friendlier form of "resets".
        QJsonArray groups = s.usage.value(QLatin1String("groups")).toArray();
        for (auto g : groups) {
            QJsonObject go = g.toObject();
            QJsonArray rows = go.value(QLatin1String("rows")).toArray();
            for (auto r : rows) {
                QJsonObject ro = r.toObject();
                if (ro.value(QLatin1String("resets_in")).isDouble())
                    ro.insert(QLatin1String("resets"),
                              now + qint64(ro.take(QLatin1String("resets_in")).toDouble() * 1000));
                r = ro;
            }
            if (go.contains(QLatin1String("rows")))
                go.insert(QLatin1String("rows"), rows);
            g = go;
        }
        if (s.usage.contains(QLatin1String("groups")))
            s.usage.insert(QLatin1String("groups"), groups);
        s.tools = arrayAt(root, "tools");
        s.integrations = arrayAt(root, "integrations");
        s.webapp = objectAt(root, "webapp");
        s.relay = objectAt(root, "relay");

        const QJsonArray timeline = arrayAt(root, "timeline");
        for (int i = 0; i < timeline.size(); ++i) {
            where = QStringLiteral("timeline[%1]").arg(i);
            const QJsonObject o = elementObject(timeline[i], where);
            const QJsonValue at = o.value(QLatin1String("at"));
            if (!at.isDouble() || at.toDouble() < 0 || !std::isfinite(at.toDouble()))
                throw ScenarioError("\"at\" must be a number of seconds, 0 or more");
            s.timeline << Scenario::Step{at.toDouble(), o};
            // Ids of agents and items that steps create are collected so later rounds can rename
            // them.
            for (const char* key : {"agent", "item"})
                if (const QJsonValue v = o.value(QLatin1String(key)); v.isObject())
                    s.bornIds.insert(v.toObject().value(QLatin1String("id")).toString());
        }
        // stable_sort keeps the file's order among steps with the same at.
        std::stable_sort(s.timeline.begin(), s.timeline.end(),
                         [](const Scenario::Step& a, const Scenario::Step& b) { return a.at < b.at; });
        where.clear();
        const QJsonValue loop = root.value(QLatin1String("loop"));
        // loop true repeats 10 s after the last step (a last at of 50 gives a period of 60), a
        // number sets the period itself, and false or absent keeps 0, a single round.
        if (loop.isBool() && loop.toBool())
            s.period = (s.timeline.isEmpty() ? 0 : s.timeline.last().at) + 10;
        else if (loop.isDouble())
            s.period = loop.toDouble();
        else if (!loop.isUndefined() && !loop.isNull() && !loop.isBool())
            throw ScenarioError("\"loop\" must be true, false or a number of seconds");
        // The period must exceed the last step's time: with a last at of 50, loop 50 fails and 51
        // passes. A period of 0 or less plays once.
        if (s.period > 0 && !s.timeline.isEmpty() && s.period <= s.timeline.last().at)
            throw ScenarioError("\"loop\" must be longer than the last step's \"at\"");

        // A dry run on a copy finds steps that name what does not exist.
        MeshState dry = s.initial;
        // Steps run in sorted order, so each is checked against the mesh as the earlier ones leave
        // it; the first failure is reported with its time.
        for (int i = 0; i < s.timeline.size(); ++i) {
            where = QStringLiteral("timeline step at %1 s").arg(s.timeline[i].at);
            dry.apply(s.timeline[i].op, now);
        }
    } catch (const ScenarioError& e) {
        if (error)
            *error = (where.isEmpty() ? QString() : where + QStringLiteral(": ")) + QString::fromStdString(e.what());
        return std::nullopt;
    }
    return s;
}

QByteArray demoScenarioJson()
{
    QFile f(QStringLiteral(":/cleat/demo.json"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A speed of 0 or less plays in real time; speed 2 halves every delay.
SimulatedMesh::SimulatedMesh(const Scenario& scenario, double speed)
    : state_(scenario.initial)
    , timeline_(scenario.timeline)
    , period_(scenario.period)
    , bornIds_(scenario.bornIds)
    , speed_(speed > 0 ? speed : 1.0)
{
}

SimulatedMesh::~SimulatedMesh() { stop(); }

// No thread starts for an empty timeline or while one is already running; after stop has joined
// it, start launches a new one.
void SimulatedMesh::start(std::function<void()> onChange)
{
    {
        std::lock_guard lock(mu_);
        onChange_ = std::move(onChange);
        stopping_ = false;
    }
    if (!timeline_.isEmpty() && !thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

// stopping_ is set under mu_ before notify_all, so a waiting run sees it and returns, and join
// then waits for that.
void SimulatedMesh::stop()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SimulatedMesh::run()
{
    using namespace std::chrono;
    // Every due time is measured from t0, not from the previous step, so slow steps or callbacks
    // do not push later ones back.
    const auto t0 = steady_clock::now();
    for (int round = 0;; ++round) {
        const QString suffix = round == 0 ? QString() : QStringLiteral(".%1").arg(round);
        if (round > 0) {
            // Each round brings its own agents and items again; what the last
            // round's departed agents left behind would otherwise pile up.
            std::function<void()> notify;
            {
                std::lock_guard lock(mu_);
                // The callback runs only when dropOrphanItems returns true.
                if (state_.dropOrphanItems())
                    notify = onChange_;
            }
            if (notify)
                notify();
        }
        for (const Scenario::Step& step : timeline_) {
            // Round 2 with period 60, a step at 5 and speed 2 is due (120 + 5) / 2 = 62.5 s after
            // t0.
            const double at = (round * period_ + step.at) / speed_;
            const auto due = t0 + duration_cast<steady_clock::duration>(duration<double>(at));
            std::function<void()> notify;
            {
                std::unique_lock lock(mu_);
                // wait_until returns true once stopping_ is set, ending the thread without
                // applying the step; on timeout the step applies.
                if (cv_.wait_until(lock, due, [this] { return stopping_; }))
                    return;
                try {
                    // Round 0 applies steps as written; later rounds rename born ids with ".1",
                    // ".2" and so on.
                    state_.apply(round == 0 ? step.op : renamed(step.op, bornIds_, suffix), nowMs());
                } catch (const ScenarioError&) {
                    // The user changed the mesh in the meantime (closed that agent,
                    // cleared that item): the step no longer applies.
                }
                // The callback is copied under the lock and called after it is released, so it can
                // call view and the other locked methods without deadlocking on mu_; it runs even
                // when the step was skipped.
                notify = onChange_;
            }
            if (notify)
                notify();
        }
        if (period_ <= 0)
            return;
    }
}

halyard::MeshView SimulatedMesh::view() const
{
    std::lock_guard lock(mu_);
    return state_.view();
}

ActOutcome SimulatedMesh::act(const ActRequest& request)
{
    ActOutcome out;
    std::function<void()> notify;
    {
        std::lock_guard lock(mu_);
        out = state_.act(request, nowMs());
        if (out.ok)
            notify = onChange_;
    }
    if (notify)
        notify();
    return out;
}

void SimulatedMesh::applyNow(const QJsonObject& step)
{
    std::function<void()> notify;
    {
        std::lock_guard lock(mu_);
        try {
            // A step that does not fit the current mesh is dropped without running the callback.
            state_.apply(step, nowMs());
        } catch (const ScenarioError&) {
            return;
        }
        notify = onChange_;
    }
    if (notify)
        notify();
}

std::optional<QStringList> SimulatedMesh::terminal(const QString& agent) const
{
    std::lock_guard lock(mu_);
    if (!state_.agent(agent))
        return std::nullopt;
    return state_.terminalLines(agent);
}

std::optional<QJsonObject> SimulatedMesh::peek(const QString& agent, int limit) const
{
    std::lock_guard lock(mu_);
    if (!state_.agent(agent))
        return std::nullopt;
    return state_.peekRecord(agent, limit);
}

} // namespace cleat
