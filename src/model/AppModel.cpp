/*
 * Holds the application's observable state and turns user actions into connector requests. The
 * connector client feeds snapshots, receipts and link reports into applyView, applyReceipt and
 * applyLink. Actions go out through act, or through schedule when they must first sit out an undo
 * window that takeBack can cancel. Receipts tie the two together by request id: act and routed
 * Talk texts record what they wait for in the private state, and a receipt or a timeout settles it
 * with a notice, a confirmation or a chat line. Sorted agents are cached per snapshot, and chat
 * lines are found again through route keys.
 */
#include "AppModel.h"

#include "base/Clock.h"

#include <QCollator>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <map>

namespace halyard {

namespace {

// Shown when a request gets no request id back: the first as a notice, the second as a failed Talk
// line.
const QString kNoConnectorNotice = QStringLiteral("Halyard's connector isn't running on this computer.");
const QString kNoConnectorChat = QStringLiteral("The connector on this computer isn't running.");
const QString kNoAnswer = QStringLiteral("No answer from the connector.");
// A notice's length is fixed; a confirmation's comes from the caller, 2.5 seconds for receipts and
// starts.
constexpr double kNoticeSeconds = 5.0;
constexpr double kConfirmSeconds = 2.5;
// The act wait starts only once the 30-second post has answered with a request id; the route wait
// starts the same way after route answers.
constexpr double kActWaitSeconds = 130.0;
constexpr double kRouteWaitSeconds = 120.0;

// Folder name for labels: "/home/me/proj/" loses its trailing slashes and gives "proj", while a
// path made only of slashes reduces to "/" and is returned as is.
QString lastPathComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    return p.section(QLatin1Char('/'), -1);
}

// Digit runs padded to a fixed width and case folded, so any collator (even
// the C locale's, which has no numeric mode) orders "agent9" before "agent10".
QString naturalKey(const QString& name)
{
    // Example: "agent9" becomes "agent" plus 19 zeros and "9", and "agent10" becomes "agent" plus
    // 18 zeros and "10", so a plain comparison meets '0' before '1' and puts agent9 first.
    QString key;
    key.reserve(name.size() + 16);
    for (qsizetype i = 0; i < name.size();) {
        if (name[i].isDigit()) {
            qsizetype j = i;
            while (j < name.size() && name[j].isDigit())
                ++j;
            QStringView run = QStringView(name).mid(i, j - i);
            // Leading zeros are stripped so "007" and "7" get the same key; a run of more than 20
            // digits gets no padding and keeps its full length.
            while (run.size() > 1 && run.front() == QLatin1Char('0'))
                run = run.mid(1);
            key += QString(qMax<qsizetype>(0, 20 - run.size()), QLatin1Char('0'));
            key += run;
            i = j;
        } else {
            key += name[i].toCaseFolded();
            ++i;
        }
    }
    return key;
}

// Only a JSON string counts; a missing key or a number gives nullopt, so such a body yields
// receipts without an agent.
std::optional<QString> stringField(const QJsonObject& body, const char* key)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

} // namespace

struct AppModel::Private {
    // Set only when the model made its own client; followAddress replaces nothing otherwise.
    bool ownsClient = false;
    // Request ids from act still waiting for their receipt; applyReceipt and the act timeout both
    // remove them.
    QSet<QString> actReqs;
    // Callbacks given to act, keyed by request id; each is taken out before it runs, so it runs
    // once.
    QHash<QString, std::function<void(const Receipt&)>> replyWaits;
    std::map<QString, Timer> actTimers;
    // Undo-window timers keyed by Pending id, dropped when the action runs or is taken back.
    std::map<QUuid, Timer> timers;
    // Unset until the first snapshot, so that snapshot reports nothing as new.
    std::optional<QSet<QString>> knownItems;
    QHash<QUuid, QUuid> chatIDs; // route key -> chat line id
    struct Wait {
        QString req;
        Timer timeout;
    };
    std::map<QUuid, Wait> waits; // route key -> receipt wait
    Timer noticeTimer;
    Timer confirmationTimer;
    // Cleared by applyView only when the view really changed.
    std::optional<QList<Agent>> sortedAgents;
};

AppModel::AppModel(ConnectorClient* client, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    // A client given by the caller is not parented to the model and is never replaced.
    d->ownsClient = !client;
    adoptClient(client ? client : new ConnectorClient(this));
}

void AppModel::adoptClient(ConnectorClient* client)
{
    m_client = client;
    connect(m_client, &ConnectorClient::viewReceived, this, &AppModel::applyView);
    connect(m_client, &ConnectorClient::receiptReceived, this, &AppModel::applyReceipt);
    connect(m_client, &ConnectorClient::linkChanged, this, &AppModel::applyLink);
}

bool AppModel::followAddress()
{
    // Returns false when the address is unchanged or the client came from the caller.
    const QUrl base(QStringLiteral("http://") + ConnectorClient::localAddress());
    if (!d->ownsClient || base == m_client->base())
        return false;
    ConnectorClient* old = m_client;
    // Signals are cut before stopping so the old client feeds nothing more into the model;
    // deleteLater leaves destruction to the event loop.
    old->disconnect(this);
    old->stop();
    old->deleteLater();
    adoptClient(new ConnectorClient(this));
    return true;
}

AppModel::~AppModel() = default;

// --- Derived values ---------------------------------------------------------

QList<Agent> AppModel::agents() const
{
    // Views ask often; sort once per snapshot.
    if (!d->sortedAgents)
        d->sortedAgents = sortAgents();
    // The cache lives behind d, so this const method can fill it; callers get a copy.
    return *d->sortedAgents;
}

QList<Agent> AppModel::sortAgents() const
{
    QList<Agent> all;
    if (!m_view)
        return all;
    // Agents are gathered machine by machine, an order the stable sort keeps for equal keys.
    for (const auto& ms : m_view->machines)
        all += ms.agents;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sort keys keep large meshes cheap: one key per agent instead of one per comparison.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i)
        keys.emplace_back(collator.sortKey(naturalKey(all[i].name)), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QList<Agent> sorted;
    sorted.reserve(all.size());
    for (const auto& k : keys)
        sorted.append(all[k.second]);
    return sorted;
}

QList<Item> AppModel::inbox() const
{
    QList<Item> items;
    if (!m_view)
        return items;
    QSet<QString> hidden;
    // Items named by actions still in their undo window are left out until the action runs or is
    // taken back.
    for (const auto& p : m_pending)
        if (p.hides)
            hidden.insert(*p.hides);
    for (const auto& ms : m_view->machines)
        for (const auto& item : ms.inbox)
            if (!hidden.contains(item.id))
                items.append(item);
    // Questions come before everything else; two items of the same kind go newest first by
    // created; any other pair counts as equal, so the stable sort keeps the mesh order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.isQuestion() != b.isQuestion())
            return a.isQuestion();
        if (a.kind == b.kind)
            return a.created > b.created;
        return false;
    });
    return items;
}

int AppModel::questionCount() const
{
    // Counts after hiding, so a question answered inside the undo window no longer counts.
    const auto items = inbox();
    return int(std::count_if(items.begin(), items.end(), [](const Item& i) { return i.isQuestion(); }));
}

QString AppModel::overallStatus() const
{
    // Precedence: any visible question means blocked, then any working agent, then any visible
    // item means done.
    const auto items = inbox();
    if (std::any_of(items.begin(), items.end(), [](const Item& i) { return i.isQuestion(); }))
        return QStringLiteral("blocked");
    if (m_view) {
        for (const auto& ms : m_view->machines)
            for (const auto& a : ms.agents)
                if (a.status == QLatin1String("working"))
                    return QStringLiteral("working");
    }
    if (!items.isEmpty())
        return QStringLiteral("done");
    return QStringLiteral("idle");
}

std::optional<Agent> AppModel::agent(const QString& id) const
{
    // Searches the sorted list and returns the first agent with the id.
    for (const auto& a : agents())
        if (a.id == id)
            return a;
    return std::nullopt;
}

std::optional<Machine> AppModel::machine(const QString& id) const
{
    if (m_view)
        for (const auto& ms : m_view->machines)
            if (ms.machine.id == id)
                return ms.machine;
    return std::nullopt;
}

int AppModel::waitingActs() const { return int(d->actReqs.size()); }
int AppModel::waitingRoutes() const { return int(d->waits.size()); }

// --- Inputs -----------------------------------------------------------------

void AppModel::applyView(const MeshView& view)
{
    QSet<QString> ids;
    QList<Item> fresh;
    for (const auto& ms : view.machines)
        for (const auto& item : ms.inbox) {
            ids.insert(item.id);
            // Example: with {a, b} known and {b, c} arriving, only c is reported.
            if (d->knownItems && !d->knownItems->contains(item.id))
                fresh.append(item);
        }
    // Reported before the view is stored; the known set is refreshed even when the view turns out
    // unchanged.
    if (!fresh.isEmpty() && onNewItems)
        onNewItems(fresh);
    d->knownItems = ids;
    // An unchanged snapshot emits nothing and keeps the sorted cache.
    if (m_view == view)
        return;
    m_view = view;
    d->sortedAgents.reset();
    emit viewChanged();
}

void AppModel::applyReceipt(const Receipt& receipt)
{
    // A receipt with the same request id replaces the stored one in place.
    auto it = std::find_if(m_receipts.begin(), m_receipts.end(),
                           [&](const Receipt& r) { return r.req == receipt.req; });
    if (it != m_receipts.end())
        *it = receipt;
    else
        m_receipts.append(receipt);
    // Beyond 40 the oldest go; act and sendChat search this list for receipts that beat their
    // request's answer, so a dropped one is not found there.
    while (m_receipts.size() > kMaxReceipts)
        m_receipts.removeFirst();
    emit receiptsChanged();

    // A receipt for an act cancels its timeout and shows a confirmation or a notice; any other
    // receipt shows something only when it failed.
    if (d->actReqs.remove(receipt.req)) {
        d->actTimers.erase(receipt.req);
        if (receipt.ok)
            showConfirmation(receipt.text, kConfirmSeconds);
        else
            showNotice(receipt.text);
    } else if (!receipt.ok) {
        showNotice(receipt.text);
    }
    if (auto wait = d->replyWaits.take(receipt.req))
        wait(receipt);

    // Routed Talk texts waiting for this receipt.
    QList<QUuid> keys;
    // Keys are collected first because finishRoute erases entries from waits.
    for (const auto& [key, wait] : d->waits)
        if (wait.req == receipt.req)
            keys << key;
    for (const QUuid& key : keys)
        finishRoute(key, receipt);
}

void AppModel::finishRoute(const QUuid& key, const Receipt& receipt)
{
    // Removing the wait also drops its timeout timer.
    d->waits.erase(key);
    // If trimming dropped the route key, the null id matches no chat line and only the answer line
    // is added.
    updateChat(d->chatIDs.value(key), [&](ChatEntry& e) {
        e.state = receipt.ok ? ChatEntry::State::Ok : ChatEntry::State::Failed;
    });
    ChatEntry answer;
    answer.id = QUuid::createUuid();
    answer.role = ChatEntry::Role::Cleat;
    answer.text = receipt.text;
    // A failed receipt fails the answer; a receipt naming an agent, or a text starting with
    // "Start", counts as Ok; anything else is shown as an answer.
    if (!receipt.ok)
        answer.state = ChatEntry::State::Failed;
    else if (receipt.agent || receipt.text.startsWith(QLatin1String("Start")))
        answer.state = ChatEntry::State::Ok;
    else
        answer.state = ChatEntry::State::Answer;
    appendChat(answer);
}

void AppModel::applyLink(LinkState state)
{
    m_link = state;
    emit linkStateChanged(); // every report counts, even an unchanged one
}

// --- Messages ---------------------------------------------------------------

void AppModel::showNotice(const QString& text)
{
    // The text emits only on change, but the timer is set again each time, so a repeated notice
    // stays another five seconds.
    if (m_notice != text) {
        m_notice = text;
        emit noticeChanged();
    }
    d->noticeTimer = Clock::shared().after(kNoticeSeconds, this, [this, text] {
        // Clears only if the notice still holds this text, so an older timer never erases a newer
        // message.
        if (m_notice == text) {
            m_notice.reset();
            emit noticeChanged();
        }
    });
}

void AppModel::showConfirmation(const QString& text, double seconds)
{
    if (m_confirmation != text) {
        m_confirmation = text;
        emit confirmationChanged();
    }
    d->confirmationTimer = Clock::shared().after(seconds, this, [this, text] {
        if (m_confirmation == text) {
            m_confirmation.reset();
            emit confirmationChanged();
        }
    });
}

void AppModel::clearConfirmation()
{
    // Cancelled first so a pending timer cannot fire after the confirmation is cleared.
    d->confirmationTimer.cancel();
    if (m_confirmation) {
        m_confirmation.reset();
        emit confirmationChanged();
    }
}

// --- Undo window ------------------------------------------------------------

QUuid AppModel::schedule(const QString& label, const std::optional<QString>& hides, std::function<void()> run,
                         std::function<void()> undone)
{
    Pending p;
    p.id = QUuid::createUuid();
    p.label = label;
    // The deadline is for display; the timer below fires after the same two seconds.
    p.deadline = Clock::shared().now() + kUndoSeconds;
    p.hides = hides;
    p.run = std::move(run);
    p.undone = std::move(undone);
    const QUuid id = p.id;
    m_pending.append(std::move(p));
    d->timers[id] = Clock::shared().after(kUndoSeconds, this, [this, id] {
        // The entry is looked up again because takeBack may have removed it meanwhile.
        auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& x) { return x.id == id; });
        if (it == m_pending.end())
            return; // taken back
        // run is moved out before erase destroys the entry, and pendingChanged goes out before
        // run, so run sees the list without it.
        auto run = std::move(it->run);
        m_pending.erase(it);
        d->timers.erase(id); // destroys this timer's handle; the callback keeps running safely
        emit pendingChanged();
        if (run)
            run();
    });
    emit pendingChanged();
    return id;
}

bool AppModel::takeBack()
{
    // Takes back the most recently scheduled action first.
    if (m_pending.isEmpty())
        return false;
    Pending p = m_pending.takeLast();
    d->timers.erase(p.id);
    const auto before = m_chat.size();
    // Drops chat lines tied to this action, such as a Talk text not yet sent.
    m_chat.erase(std::remove_if(m_chat.begin(), m_chat.end(),
                                [&](const ChatEntry& e) { return e.pendingID == p.id; }),
                 m_chat.end());
    if (m_chat.size() != before)
        emit chatChanged();
    emit pendingChanged();
    if (p.undone)
        p.undone();
    return true;
}

// --- Chat -------------------------------------------------------------------

void AppModel::appendChat(const ChatEntry& entry)
{
    m_chat.append(entry);
    if (m_chat.size() > kMaxChat) {
        // Keeps the newest 60 lines, then forgets route keys whose lines were trimmed, so later
        // updates to them find nothing.
        m_chat.erase(m_chat.begin(), m_chat.begin() + (m_chat.size() - kMaxChat));
        QSet<QUuid> alive;
        for (const auto& e : m_chat)
            alive.insert(e.id);
        for (auto it = d->chatIDs.begin(); it != d->chatIDs.end();) {
            if (alive.contains(it.value()))
                ++it;
            else
                it = d->chatIDs.erase(it);
        }
    }
    emit chatChanged();
}

void AppModel::updateChat(const QUuid& id, const std::function<void(ChatEntry&)>& change)
{
    // Changes the first line with the id and emits only when the line really changed; an unknown
    // id does nothing.
    for (auto& e : m_chat) {
        if (e.id != id)
            continue;
        const ChatEntry before = e;
        change(e);
        if (!(before == e))
            emit chatChanged();
        return;
    }
}

void AppModel::sendChat(const QString& text, const std::optional<QString>& screenshot)
{
    const QString trimmed = text.trimmed();
    // Text that is only whitespace sends nothing.
    if (trimmed.isEmpty())
        return;
    // The route key links the route's callbacks to the chat line through chatIDs.
    const QUuid key = QUuid::createUuid();
    ChatEntry line;
    line.id = QUuid::createUuid();
    line.role = ChatEntry::Role::Me;
    line.text = trimmed;
    line.state = ChatEntry::State::Undoable;
    line.hasScreenshot = screenshot.has_value();

    // The callbacks run later; the QPointer makes them do nothing once the model is gone.
    QPointer<AppModel> self(this);
    auto run = [self, key, trimmed, screenshot] {
        if (!self)
            return;
        AppModel* m = self;
        // Undoable becomes Waiting once the undo window has passed and the text is sent.
        m->updateChat(m->d->chatIDs.value(key), [](ChatEntry& e) { e.state = ChatEntry::State::Waiting; });
        m->m_client->route(trimmed, screenshot, [self, key](std::optional<QString> req) {
            if (!self)
                return;
            AppModel* m = self;
            const QUuid lineId = m->d->chatIDs.value(key);
            // No request id means the connector could not take the text: the line fails and a
            // failure answer follows.
            if (!req) {
                m->updateChat(lineId, [](ChatEntry& e) { e.state = ChatEntry::State::Failed; });
                ChatEntry fail;
                fail.id = QUuid::createUuid();
                fail.role = ChatEntry::Role::Cleat;
                fail.state = ChatEntry::State::Failed;
                fail.text = kNoConnectorChat;
                m->appendChat(fail);
                return;
            }
            // The stream can beat the request's answer: a receipt already
            // applied only settles the line, it is not applied again.
            for (const auto& r : m->m_receipts)
                if (r.req == *req) {
                    m->finishRoute(key, r);
                    return;
                }
            Private::Wait wait;
            wait.req = *req;
            // The timeout removes the wait and fails the line only if it is still Waiting; a
            // receipt arriving after it no longer finds the wait.
            wait.timeout = Clock::shared().after(kRouteWaitSeconds, m, [m, key] {
                m->d->waits.erase(key);
                const QUuid id = m->d->chatIDs.value(key);
                bool stillWaiting = false;
                for (const auto& e : m->m_chat)
                    if (e.id == id && e.state == ChatEntry::State::Waiting)
                        stillWaiting = true;
                if (!stillWaiting)
                    return;
                m->updateChat(id, [](ChatEntry& e) { e.state = ChatEntry::State::Failed; });
                ChatEntry fail;
                fail.id = QUuid::createUuid();
                fail.role = ChatEntry::Role::Cleat;
                fail.state = ChatEntry::State::Failed;
                fail.text = kNoAnswer;
                m->appendChat(fail);
            });
            // applyReceipt finds this wait by request id and settles it through finishRoute.
            m->d->waits[key] = std::move(wait);
        });
    };
    // The text goes out after the undo window; takeBack finds this line through pendingID and
    // removes it.
    line.pendingID = schedule(QStringLiteral("Sending: ") + trimmed, std::nullopt, run);
    // The key is mapped before the line is appended so run can find it.
    d->chatIDs.insert(key, line.id);
    appendChat(line);
}

// --- Actions ----------------------------------------------------------------

void AppModel::act(const QJsonObject& body, std::function<void(const Receipt&)> onReceipt)
{
    QPointer<AppModel> self(this);
    // Posts with a 30-second limit; the reply gives only a request id, the outcome comes as a
    // receipt.
    m_client->post(QStringLiteral("api/act"), body, 30.0,
                   [self, body, onReceipt](std::optional<QByteArray> response, int status) {
                       if (!self)
                           return;
                       AppModel* m = self;
                       const auto req = ConnectorClient::requestId(status, response);
                       if (!req) {
                           m->showNotice(kNoConnectorNotice);
                           if (onReceipt)
                               onReceipt(Receipt{QString(), false, stringField(body, "agent"), kNoConnectorNotice});
                           return;
                       }
                       // The receipt came first: applyReceipt already showed any failure, so only
                       // success is confirmed here.
                       for (const auto& r : m->m_receipts) {
                           if (r.req != *req)
                               continue;
                           if (r.ok)
                               m->showConfirmation(r.text, kConfirmSeconds);
                           if (onReceipt)
                               onReceipt(r);
                           return;
                       }
                       m->d->actReqs.insert(*req);
                       if (onReceipt)
                           m->d->replyWaits.insert(*req, onReceipt);
                       const QString id = *req;
                       const auto agent = stringField(body, "agent");
                       // Waits 130 seconds; if a receipt already removed both the request and the
                       // callback, nothing is shown.
                       m->d->actTimers[id] = Clock::shared().after(kActWaitSeconds, m, [m, id, agent] {
                           const bool waiting = m->d->actReqs.remove(id);
                           auto cb = m->d->replyWaits.take(id);
                           m->d->actTimers.erase(id);
                           if (!waiting && !cb)
                               return;
                           m->showNotice(kNoAnswer);
                           if (cb)
                               cb(Receipt{id, false, agent, kNoAnswer});
                       });
                   });
}

void AppModel::startAgent(const QString& machine, const QString& cwd, const QString& kind)
{
    // The confirmation shows at once with the folder name; the receipt's own confirmation or
    // notice replaces it later.
    showConfirmation(QStringLiteral("Starting a new %1 agent in %2…").arg(kind, lastPathComponent(cwd)),
                     kConfirmSeconds);
    act(QJsonObject{{"action", "start"}, {"machine", machine}, {"cwd", cwd}, {"agent_kind", kind}});
}

void AppModel::stopAgent(const Agent& agent)
{
    act(QJsonObject{{"action", "stop"}, {"agent", agent.id}});
}

void AppModel::focusAgent(const Agent& agent)
{
    act(QJsonObject{{"action", "focus"}, {"agent", agent.id}});
}

void AppModel::closeAgent(const Agent& agent)
{
    QPointer<AppModel> self(this);
    const QJsonObject body{{"action", "kill"}, {"agent", agent.id}};
    // The kill is sent only after the undo window.
    schedule(QStringLiteral("Closing ") + agent.name, std::nullopt, [self, body] {
        if (self)
            self->act(body);
    });
}

void AppModel::clearItem(const Item& item)
{
    QPointer<AppModel> self(this);
    const QJsonObject body{{"action", "clear"}, {"item", item.id}};
    // The item is hidden during the window; the post bypasses act, so no receipt wait or timeout
    // notice is kept for it.
    schedule(QStringLiteral("Cleared"), item.id, [self, body] {
        if (self)
            self->m_client->post(QStringLiteral("api/act"), body, 30.0, {});
    });
}

void AppModel::answer(const Item& item, qint64 n, bool immediately)
{
    // An item without options, or an option number it doesn't list, sends nothing.
    if (!item.options)
        return;
    const auto opt = std::find_if(item.options->begin(), item.options->end(),
                                  [n](const Option& o) { return o.n == n; });
    if (opt == item.options->end())
        return;
    const QJsonObject body{{"action", "answer"}, {"agent", item.agent}, {"item", item.id}, {"option", n}};
    // Immediate answers skip the undo window and the hiding.
    if (immediately) {
        act(body);
        return;
    }
    const auto who = agent(item.agent);
    // A name is used only for the label; an unknown agent shows as "agent".
    const QString name = who ? who->name : QStringLiteral("agent");
    QPointer<AppModel> self(this);
    // Concatenated: a name holding "%1" must not take the later arguments.
    const QString label = QStringLiteral("Answering ") + name + QStringLiteral(" · ") + QString::number(n)
                          + QLatin1Char(' ') + opt->label;
    schedule(label, item.id, [self, body] {
        if (self)
            self->act(body);
    });
}

} // namespace halyard
