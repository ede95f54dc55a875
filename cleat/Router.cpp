/*
 * Turns a free-text request into a RoutePlan and builds the status summary it may answer with.
 * planRoute tries, in order: a "Name: text" prompt to an agent of that exact name, a status
 * question answered by summarize, and a new agent started where the latest online agent works or
 * in this machine's first folder. Failing all of these, it returns Fail with a reason. The helpers
 * format project names, quotes, lists and counts for the summary.
 */
#include "Router.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace cleat {

namespace {

QString project(const QString& cwd)
{
    // E.g. "/home/u/site" gives "site"; a path ending in a slash has an empty file name, so the
    // whole cwd is shown.
    const QString n = QFileInfo(cwd).fileName();
    return n.isEmpty() ? cwd : n;
}

// Wraps the text in curly double quotes, U+201C and U+201D.
QString quoted(const QString& s) { return QChar(0x201C) + s + QChar(0x201D); }

QString joinList(const QStringList& parts)
{
    // An empty list gives an empty string and one item gives itself; e.g. a, b, c becomes "a, b
    // and c".
    if (parts.size() <= 1)
        return parts.value(0);
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

QString plural(qsizetype n, const char* word)
{
    // E.g. (1, "agent") gives "1 agent" and (0, "agent") gives "0 agents".
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? "" : "s");
}

} // namespace

QString withPicture(const QString& receipt, const QString& path)
{
    return receipt + QStringLiteral(" Picture received: ") + QFileInfo(path).fileName() + QLatin1Char('.');
}

bool isStatusQuestion(const QString& raw)
{
    // Curly apostrophes become straight ones so "What’s up" matches the what'?s pattern, and
    // simplified collapses runs of whitespace.
    QString t = raw.toLower();
    t.replace(QChar(0x2019), QLatin1Char('\''));
    t = t.simplified();
    static const QRegularExpression trailing(QStringLiteral("[\\s?!.]+$"));
    // Trailing spaces and ?!. are stripped, so "Status?" matches the first pattern whole. E.g.
    // "What are all the agents doing?" becomes "what are all the agents doing", which the third
    // pattern matches.
    t.remove(trailing);
    static const QList<QRegularExpression> patterns{
        QRegularExpression(QStringLiteral("^(status|summary|overview|updates?|progress|report)( please)?$")),
        QRegularExpression(QStringLiteral("^(what'?s|what is|whats) (up|going on|happening|the status)\\b")),
        QRegularExpression(QStringLiteral("\\b(everyone|everybody|every agent|all( the)? agents|the agents|my agents)\\b"
                                          ".*\\b(doing|up to|working on|status|busy|at)\\b")),
        QRegularExpression(QStringLiteral("^(how|what) (are|is) (everyone|everybody|the agents|my agents|things)\\b")),
        QRegularExpression(QStringLiteral("^(who|which agents?) (is|are) (working|busy|blocked|waiting|stuck|done)\\b")),
        QRegularExpression(QStringLiteral("^(does )?any(one|body| agents?) (need|needs|waiting|blocked)\\b")),
    };
    for (const auto& p : patterns)
        if (p.match(t).hasMatch())
            return true;
    return false;
}

QString summarize(const halyard::MeshView& v)
{
    QStringList waiting, working, done, offline;
    qsizetype agents = 0, idle = 0;
    for (const auto& m : v.machines) {
        // Agents of offline machines are still counted and listed; only the machine's name goes
        // into the offline list.
        const bool online = v.online.contains(m.machine.id);
        if (!online)
            offline << m.machine.name;
        for (const auto& a : m.agents) {
            ++agents;
            if (a.status == QLatin1String("blocked")) {
                QString q;
                // When several inbox questions belong to the agent, the last one in the inbox
                // wins.
                for (const auto& it : m.inbox)
                    if (it.agent == a.id && it.isQuestion())
                        q = it.title;
                waiting << a.name + QStringLiteral(" (") + project(a.cwd) + QLatin1Char(')')
                               + (q.isEmpty() ? QString() : QStringLiteral(" asks ") + quoted(q));
            } else if (a.status == QLatin1String("working")) {
                working << a.name + QStringLiteral(" on ") + quoted(a.title)
                               + (a.activity ? QStringLiteral(" (") + a.activity->toLower() + QLatin1Char(')')
                                             : QString());
            } else if (a.status == QLatin1String("done")) {
                done << a.name + QStringLiteral(" (") + project(a.cwd) + QLatin1Char(')');
            } else {
                // Any status other than blocked, working or done counts as idle.
                ++idle;
            }
        }
    }
    if (agents == 0)
        return QStringLiteral("No agents are running yet.");
    QStringList parts;
    // E.g. "3 agents on 2 machines: 1 working, 1 waiting on you, 1 done, 0 idle." The machine
    // count includes machines with no agents.
    parts << plural(agents, "agent") + QStringLiteral(" on ") + plural(v.machines.size(), "machine") + QStringLiteral(": ")
                 + QString::number(working.size()) + QStringLiteral(" working, ") + QString::number(waiting.size())
                 + QStringLiteral(" waiting on you, ") + QString::number(done.size()) + QStringLiteral(" done, ")
                 + QString::number(idle) + QStringLiteral(" idle.");
    if (!waiting.isEmpty())
        parts << QStringLiteral("Waiting on you: ") + waiting.join(QStringLiteral("; ")) + QLatin1Char('.');
    if (!working.isEmpty())
        parts << QStringLiteral("Working: ") + working.join(QStringLiteral("; ")) + QLatin1Char('.');
    if (!done.isEmpty())
        parts << QStringLiteral("Finished: ") + done.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!offline.isEmpty())
        parts << joinList(offline) + (offline.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are"))
                     + QStringLiteral(" offline.");
    if (!v.connected)
        parts << QStringLiteral("The relay is unreachable, so only this computer's agents are current.");
    return parts.join(QLatin1Char(' '));
}

RoutePlan planRoute(const halyard::MeshView& v, const QString& raw)
{
    const QString text = raw.trimmed();
    RoutePlan plan;

    // "Name: text" with an agent's exact name.
    static const QRegularExpression direct(QStringLiteral("^([^:\\n]{1,80}?)\\s*:\\s*(\\S[\\s\\S]*)$"));
    // E.g. "Ada: fix the tests" gives name "Ada" and text "fix the tests"; the name can hold no
    // colon, so only the first colon splits. A name that no agent has exactly, case included,
    // falls through to the rules below, so "Note: ..." still gets routed.
    if (const auto m = direct.match(text); m.hasMatch()) {
        const QString name = m.captured(1).trimmed();
        for (const auto& ms : v.machines)
            for (const auto& a : ms.agents)
                if (a.name == name) {
                    plan.kind = RoutePlan::Prompt;
                    plan.request.action = QStringLiteral("prompt");
                    plan.request.agent = a.id;
                    plan.request.text = m.captured(2).trimmed();
                    return plan;
                }
    }

    if (isStatusQuestion(text)) {
        plan.kind = RoutePlan::Answer;
        plan.text = summarize(v);
        return plan;
    }

    // The most recently active project on a reachable machine.
    const halyard::Agent* latest = nullptr;
    // Only machines in v.online count; on equal since values the earlier agent stays.
    for (const auto& ms : v.machines) {
        if (!v.online.contains(ms.machine.id))
            continue;
        for (const auto& a : ms.agents)
            if (!latest || a.since > latest->since)
                latest = &a;
    }
    plan.request.action = QStringLiteral("start");
    plan.request.text = text;
    if (latest) {
        plan.kind = RoutePlan::Start;
        plan.request.machine = latest->machine;
        plan.request.cwd = latest->cwd;
        plan.request.kind = latest->kind;
        return plan;
    }
    // This fallback doesn't check v.online, and the kind it starts is always "claude".
    for (const auto& ms : v.machines)
        if (ms.machine.id == v.me && ms.machine.folders && !ms.machine.folders->isEmpty()) {
            plan.kind = RoutePlan::Start;
            plan.request.machine = v.me;
            plan.request.cwd = ms.machine.folders->first();
            plan.request.kind = QStringLiteral("claude");
            return plan;
        }
    plan.kind = RoutePlan::Fail;
    plan.text = QStringLiteral("There's no project to start it in yet. Start an agent in tmux first.");
    return plan;
}

} // namespace cleat
