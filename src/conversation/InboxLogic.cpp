/*
 * Derives the Inbox's key outcomes, selection movement, window height and display texts as pure
 * functions of their arguments, touching no widgets. keyOutcome clamps the selection before acting
 * on it, and followSelection falls back to clampSelection when the chosen id cannot be tracked.
 * Two local helpers take the last path component of a working directory and look up an agent's
 * machine in the mesh view. metaLine and detailInfo build their texts from those helpers.
 */
#include "conversation/InboxLogic.h"

#include "base/TimeText.h"

#include <algorithm>

namespace halyard::inbox {

namespace {

// Trailing slashes are chopped but one character is always kept, so "/a/b//" becomes "/a/b" and
// yields "b", while "///" shrinks to "/" and is returned whole.
QString lastComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p == QLatin1String("/") ? p : p.section(QLatin1Char('/'), -1);
}

// Linear search by machine id. The pointer points into the caller's view, so it is only good while
// that optional lives unchanged. It is null without a view or a match.
const Machine* machineOf(const std::optional<MeshView>& view, const QString& id)
{
    if (!view)
        return nullptr;
    for (const auto& ms : view->machines)
        if (ms.machine.id == id)
            return &ms.machine;
    return nullptr;
}

} // namespace

// With no items this gives 0, though no item exists there. Otherwise the value is pinned to the
// list: selected 7 with count 3 gives 2, and -1 gives 0.
int clampSelection(int selected, int count)
{
    return count > 0 ? std::clamp(selected, 0, count - 1) : 0;
}

// Example: before [a,b,c,d], chosen b, now [a,c,d]. b is gone, so the items after it are tried
// first and c is found at 1. If now were [a], c and d would miss and the search upward would find
// a at 0.
int followSelection(const QStringList& before, const QString& chosen, int index, const QStringList& now)
{
    if (!chosen.isEmpty()) {
        if (const qsizetype at = now.indexOf(chosen); at >= 0)
            return int(at);
        if (const qsizetype was = before.indexOf(chosen); was >= 0) {
            for (qsizetype i = was + 1; i < before.size(); ++i)
                if (const qsizetype at = now.indexOf(before[i]); at >= 0)
                    return int(at);
            for (qsizetype i = was - 1; i >= 0; --i)
                if (const qsizetype at = now.indexOf(before[i]); at >= 0)
                    return int(at);
        }
    }
    return clampSelection(index, int(now.size()));
}

KeyOutcome keyOutcome(const KeyPress& key, const KeyState& s)
{
    using A = KeyAction;
    // Escape backs out one layer at a time: a pending action first, then the detail, then an edit,
    // and only then the window.
    if (key.escape) {
        if (s.hasPending)
            return {A::TakeBack};
        if (s.detailShown)
            return {A::LeaveDetail};
        if (s.editing)
            return {A::EndEditing};
        return {A::Close};
    }
    // While a field is being edited, or a modifier is held, every other key goes on to the focused
    // widget.
    if (s.editing || key.modified)
        return {};
    const int sel = clampSelection(s.selected, s.count);
    if (key.text == QLatin1String("j") || key.down)
        return {A::Select, std::min(sel + 1, s.count - 1)};
    if (key.text == QLatin1String("k") || key.up)
        return {A::Select, std::max(sel - 1, 0)};
    // Without a current item, e and o are still swallowed, so they never reach a widget.
    if (key.text == QLatin1String("e"))
        return {s.current ? A::Clear : A::Consume};
    if (key.text == QLatin1String("r") || key.text == QLatin1String("/"))
        return {A::FocusReply};
    if (key.text == QLatin1String("o"))
        return {s.current ? A::OpenAgent : A::Consume};
    // Only a single digit 1–9 counts, so '3' gives digit 3. The card kind decides between
    // answering and replying, and the clamped selection is carried in `select`.
    if (key.text.size() == 1 && key.text[0] >= QLatin1Char('1') && key.text[0] <= QLatin1Char('9')) {
        if (!s.current)
            return {};
        // A card that has just come under the selection is not what the
        // user was reading: the digit is swallowed.
        if (!s.settled)
            return {A::Consume};
        const qint64 digit = key.text[0].unicode() - '0';
        return {s.current->isQuestion() ? A::Answer : A::Reply, sel, digit};
    }
    return {};
}

double windowHeight(const HeightInput& in)
{
    // One toast's room is reserved, two when something is pending.
    const double base = in.hasPending ? 2 * kToastRoom : kToastRoom;
    double height = 0;
    if (!in.items.isEmpty() && !in.detailShown) {
        // Once the list has been measured, the height is the measured content plus the header,
        // plus one toast's room when something is pending.
        if (in.contentHeight > 0) {
            height = in.contentHeight + kHeaderHeight + (in.hasPending ? kToastRoom : 0);
        } else {
            double estimate = 0;
            // Until then, up to six items are estimated. A question with 3 options counts
            // 142+120=262 and other work counts 162, so two finished items with nothing pending
            // give 64+324+70=458.
            for (qsizetype i = 0; i < std::min<qsizetype>(6, in.items.size()); ++i) {
                const Item& item = in.items[i];
                estimate += item.isQuestion() ? 142 + 40 * double(item.options ? item.options->size() : 0) : 162;
            }
            height = base + estimate + kListBottom;
        }
    } else {
        // With an empty list or the detail shown, only fixed parts count: the detail with nothing
        // pending gives 64+500=564.
        height = base + (in.detailShown ? kDetailHeight : kListBottom);
    }
    // The 680 cap applies only when barExists is set.
    return in.barExists ? std::min(height, kMaxHeight) : height;
}

LinkDot linkDot(LinkState link, const std::optional<MeshView>& view)
{
    // Any link other than Online wins over the mesh state; an online link without a view, or with
    // a disconnected one, reads as relay unreachable.
    if (link != LinkState::Online)
        return {false, QStringLiteral("Connector not running")};
    if (view && view->connected)
        return {true, QStringLiteral("Connected")};
    return {false, QStringLiteral("Relay unreachable; only this computer's agents")};
}

EmptyState emptyState(LinkState link, const QList<Agent>& agents)
{
    if (link != LinkState::Online)
        return {QStringLiteral("Can't reach the connector."), QStringLiteral("Start it from Settings, or run `cleat up`.")};
    const QString nothing = QStringLiteral("Nothing needs you.");
    // Only agents whose status is exactly "working" are counted. The plural "s" is left off for
    // exactly one, so 1 gives "1 agent" and 3 gives "3 agents".
    const auto working = std::count_if(agents.begin(), agents.end(),
                                       [](const Agent& a) { return a.status == QLatin1String("working"); });
    if (working > 0)
        return {nothing, QStringLiteral("Smells like progress. %1 agent%2 at work. You'll hear from them here.")
                             .arg(working)
                             .arg(working == 1 ? QString() : QStringLiteral("s"))};
    if (!agents.isEmpty())
        return {nothing, QStringLiteral("All quiet. Questions and finished work show up here.")};
    return {nothing, QStringLiteral("No agents running yet. Start one in tmux.")};
}

CardParts cardParts(const Item& item)
{
    CardParts p;
    // Options are always filled, empty when the item has none; quick replies come only for work
    // that is not a question, cut to the first kQuickReplies.
    p.options = item.options.value_or(QList<Option>());
    if (!item.isQuestion() && item.replies)
        p.quickReplies = item.replies->mid(0, kQuickReplies);
    p.hasBody = item.body && !item.body->isEmpty();
    p.monospacedBody = item.isQuestion();
    p.placeholder = item.isQuestion() ? QStringLiteral("Tell it something else…") : QStringLiteral("Reply…");
    return p;
}

std::optional<QString> replyByNumber(const Item& item, qint64 digit)
{
    // The digit is 1-based, so 2 reads replies[1]. Digits out of range, and replies blank after
    // trimming, give nothing.
    if (!item.replies || digit < 1 || digit > item.replies->size())
        return std::nullopt;
    const QString text = item.replies->at(digit - 1).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString sendingLabel(const std::optional<Agent>& agent, const QString& text)
{
    return QStringLiteral("Sending to ") + (agent ? agent->name : QStringLiteral("agent")) + QStringLiteral(": ")
        + text;
}

QJsonObject promptBody(const QString& agentId, const QString& text, const std::optional<QString>& itemId)
{
    QJsonObject body{{"action", "prompt"}, {"agent", agentId}, {"text", text}};
    // The item key is added whenever an id is given, even an empty one.
    if (itemId)
        body.insert(QStringLiteral("item"), *itemId);
    return body;
}

QString headTitle(const std::optional<Agent>& agent)
{
    if (!agent)
        return QStringLiteral("Agent");
    return agent->title.isEmpty() ? agent->name : agent->title;
}

QString headTip(const std::optional<Agent>& agent)
{
    return agent ? QStringLiteral("Open ") + agent->name : QStringLiteral("Open");
}

QString relativeTime(qint64 thenMs, qint64 nowMs)
{
    // A clock a little ahead on another machine reads as now, not as the future.
    if (thenMs > nowMs - 1000)
        return QStringLiteral("now");
    return ageText(thenMs, nowMs) + QStringLiteral(" ago");
}

QString metaLine(const std::optional<Item>& item, const std::optional<Agent>& agent,
                 const std::optional<MeshView>& view, qint64 nowMs)
{
    QStringList parts;
    if (item) {
        // A health item is "Noticed", a question "Asked", and anything else "Finished".
        const QString verb = item->kind == QLatin1String("health") ? QStringLiteral("Noticed ")
            : item->isQuestion()                                   ? QStringLiteral("Asked ")
                                                                   : QStringLiteral("Finished ");
        parts << verb + relativeTime(item->created, nowMs);
    }
    if (agent) {
        QString where = lastComponent(agent->cwd);
        const Machine* m = machineOf(view, agent->machine);
        // A machine name is added only when the mesh has more than one machine and the agent's
        // machine is known and not the primary one.
        if (view && view->machines.size() > 1 && m && !m->primary)
            where += QStringLiteral(" on ") + m->name;
        parts << where;
    }
    // A missing item or agent leaves its part out, so with neither the line is empty.
    return parts.join(QStringLiteral(" · "));
}

QString detailInfo(const Agent& agent, const std::optional<MeshView>& view)
{
    const Machine* m = machineOf(view, agent.machine);
    // An unknown machine leaves the middle empty, giving "cwd ·  · pane".
    return agent.cwd + QStringLiteral(" · ") + (m ? m->name : QString()) + QStringLiteral(" · ") + agent.pane;
}

} // namespace halyard::inbox
