/*
 * Joins this machine's local mesh source to other machines through the MQTT relay. Topics sit
 * under cleat/USER/ with a kind letter: s for a machine's retained state, p for its presence, q
 * for requests to a machine and r for receipts to it. Every outgoing message is JSON carrying this
 * machine's public key, signed with its machine key and sealed with the mesh key; onMessage
 * unseals, checks the sender against the topic and roster, and hands each type to its take
 * function. A background thread, run, publishes the local state when it changed and the link is
 * up, and fails requests whose receipt never came. mu_ guards the remotes, pending requests and
 * link state that the link thread, run and callers share.
 */
#include "RelayMesh.h"

#include "Home.h"
#include "RelaySeal.h"

#include <QDateTime>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace cleat {

using std::chrono::steady_clock;

namespace {

// 4 << 20 is 4194304 bytes, the same as max_packet_size in the broker configuration.
constexpr qsizetype kMaxPayload = 4 << 20;
// A receipt may still be on its way when the deadline passes: the act was
// begun in time. The asker waits this long more before it reports failure.
constexpr qint64 kReceiptGraceMs = 5000;
// Deadlines further ahead than this are refused, which bounds how long a
// request must be remembered.
constexpr qint64 kMaxDeadlineAheadMs = 3600 * 1000;
// Limits for an incoming request's strings: text may be long, every other field at most 4096
// characters.
constexpr qsizetype kMaxActText = 100000;
constexpr qsizetype kMaxActString = 4096;
// The size of the refusal log's bucket, which refills at one line per second.
constexpr int kRefusalBurst = 20;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString connectingText() { return QStringLiteral("Connecting to the relay…"); }
// How long connectingText may stand before run replaces it with a plainer message.
constexpr auto kSilentRelay = std::chrono::seconds(5);

// The field names here must match those actFromJson reads on the receiving machine.
QJsonObject actJson(const ActRequest& r)
{
    return QJsonObject{{"action", r.action}, {"agent", r.agent}, {"item", r.item},   {"machine", r.machine},
                       {"cwd", r.cwd},       {"kind", r.kind},   {"text", r.text},   {"option", r.option}};
}

// A request from another machine, held to the same shape as one from the app.
std::optional<ActRequest> actFromJson(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    ActRequest r;
    // fields and keys are parallel arrays; index 6 is text, the one with the larger limit, so
    // their order must stay in step.
    QString* fields[] = {&r.action, &r.agent, &r.item, &r.machine, &r.cwd, &r.kind, &r.text};
    const char* keys[] = {"action", "agent", "item", "machine", "cwd", "kind", "text"};
    for (int i = 0; i < 7; ++i) {
        const QJsonValue f = o.value(QLatin1String(keys[i]));
        if (!f.isString() || f.toString().size() > (i == 6 ? kMaxActText : kMaxActString))
            return std::nullopt;
        *fields[i] = f.toString();
    }
    const QJsonValue option = o.value(QLatin1String("option"));
    // option must be a whole number: 2.5 fails because it differs from double(2).
    if (!option.isDouble() || option.toDouble() != double(option.toInteger()))
        return std::nullopt;
    r.option = option.toInteger();
    return r;
}

bool isMachineId(const QString& s)
{
    // Bars /, + and #, so an id is always a single topic level and never an MQTT wildcard.
    return !s.isEmpty() && s.size() <= 128 && !s.contains(QLatin1Char('/')) && !s.contains(QLatin1Char('+'))
        && !s.contains(QLatin1Char('#'));
}

} // namespace

RelayMesh::RelayMesh(std::unique_ptr<MeshSource> local, MeshConfig mesh, RelayMeshOptions options)
    : local_(std::move(local))
    , mesh_(std::move(mesh))
    , options_(options)
    , memory_(homePath(QStringLiteral("relay-memory.json")))
{
    // base_ ends with a slash; every topic is base_, a kind letter, a slash and a machine id,
    // which falls under the broker ACL pattern cleat/%u/#.
    base_ = QStringLiteral("cleat/%1/").arg(mesh_.creds.user);
}

RelayMesh::~RelayMesh() { stop(); }

// Must succeed before start: it checks the configuration, makes sure of a machine key, updates the
// roster, opens the relay memory, and only at the end sets address_ and boot_, which start and
// every message use.
bool RelayMesh::prepare(QString* error)
{
    const auto address = relayAddress(mesh_.relay, error);
    if (!address)
        return false;
    if (!mesh_.creds.complete()) {
        *error = QStringLiteral("mesh.json holds no relay login or mesh key; set the mesh up again with cleat init or "
                                "cleat join");
        return false;
    }
    if (!isMachineId(mesh_.machine) || !isMachineId(mesh_.creds.user)) {
        *error = QStringLiteral("mesh.json names no usable machine id or relay login");
        return false;
    }
    if (mesh_.machineKey.isEmpty()) {
        // A mesh set up before machines had keys gets this machine's now.
        const auto key = SigningKey::generate();
        if (key)
            mesh_.machineKey = key->privateBytes();
        // A new key is written to mesh.json before it is used; if the write fails, prepare fails
        // rather than sign with a key that isn't saved.
        if (!key || !writeMesh(mesh_, error))
            return false;
    }
    signer_ = SigningKey::fromPrivate(mesh_.machineKey);
    if (!signer_) {
        *error = QStringLiteral("mesh.json holds a damaged machine key; set the mesh up again with cleat init or cleat join");
        return false;
    }
    publicKey_ = signer_->publicBytes();
    rosterFile_ = readRoster();
    bool listed = false;
    // This machine's own entry follows its current key and name. An entry whose key can't be read
    // stays in the file but not in roster_, so a message from that machine is treated like one
    // from a machine never seen.
    for (RosterEntry& e : rosterFile_) {
        if (e.id == mesh_.machine && e.key != publicKey_) {
            e.key = publicKey_;
            e.name = mesh_.name;
        }
        listed = listed || e.id == mesh_.machine;
        if (const auto verifier = VerifyKey::fromPublic(e.key))
            roster_.insert(e.id, Member{e.key, *verifier});
    }
    if (!listed)
        rosterFile_ << RosterEntry{mesh_.machine, mesh_.name, publicKey_};
    // The roster file is rewritten on every prepare, even when nothing changed.
    if (!writeRoster(rosterFile_, error))
        return false;
    if (!memory_.open(error))
        return false;
    boot_ = memory_.boot();
    address_ = *address;
    return true;
}

QString RelayMesh::topic(char kind, const QString& machine) const
{
    // For example base cleat/U/, kind 'q' and machine M give cleat/U/q/M.
    return base_ + QLatin1Char(kind) + QLatin1Char('/') + machine;
}

QJsonObject RelayMesh::presence(bool online) const
{
    return QJsonObject{{"t", "presence"}, {"from", mesh_.machine}, {"boot", boot_}, {"online", online}};
}

QByteArray RelayMesh::withKey(const QJsonObject& o) const
{
    QJsonObject m = o;
    // The key travels inside the signed JSON, so a receiver meeting this machine for the first
    // time can pin it.
    m.insert(QLatin1String("key"), QString::fromLatin1(publicKey_.toBase64()));
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

QByteArray RelayMesh::sealJson(const QString& topic, const QByteArray& json) const
{
    const QByteArray t = topic.toUtf8();
    // The signature is made over signedBytes of topic and JSON and placed in front of the JSON;
    // the seal takes the topic as well.
    return seal(mesh_.creds.key, t, signer_->sign(signedBytes(t, json)) + json);
}

QByteArray RelayMesh::sealed(const QString& topic, const QJsonObject& o) const { return sealJson(topic, withKey(o)); }

// A roster member is checked only against the key on record: a message naming any other key gets
// no verifier and is refused. An unknown machine is checked against the key it carries and, if
// that holds, added with that key to roster_ and the roster file.
bool RelayMesh::signedBy(const QString& t, const QString& from, const QJsonObject& o, const QByteArray& json,
                         const QByteArray& signature)
{
    const QByteArray key = QByteArray::fromBase64(o.value(QLatin1String("key")).toString().toLatin1());
    std::optional<VerifyKey> verifier;
    bool known = false;
    {
        std::lock_guard lock(mu_);
        const auto it = roster_.constFind(from);
        if (it != roster_.constEnd()) {
            known = true;
            if (it->key == key)
                verifier = it->verifier;
        }
    }
    if (!known)
        verifier = VerifyKey::fromPublic(key);
    if (!verifier || !verifier->verify(signedBytes(t.toUtf8(), json), signature)) {
        refuse(QStringLiteral("refused a message on %1 that claims to come from machine %2: it isn't signed with %3")
                   .arg(t, from.left(64),
                        known ? QStringLiteral("that machine's key in the roster") : QStringLiteral("the key it names")));
        return false;
    }
    if (!known) {
        // Its first word pins its key: from now on only that key speaks for it.
        std::lock_guard lock(mu_);
        roster_.insert(from, Member{key, *verifier});
        rosterFile_ << RosterEntry{from, QString(), key};
        QString error;
        // A failed save still accepts the message; the key stays pinned in memory for this run.
        if (!writeRoster(rosterFile_, &error))
            refuse(QStringLiteral("could not save the roster: %1").arg(error));
    }
    return true;
}

// Order matters: the local source starts first, with a callback that marks the state dirty and
// wakes run; the will is a sealed offline presence set before the link starts; run's thread starts
// last, once link_ exists. A link that can't be set up leaves its error as the shown reason, and
// run still starts.
void RelayMesh::start(std::function<void()> onChange)
{
    {
        std::lock_guard lock(mu_);
        onChange_ = std::move(onChange);
        error_ = connectingText();
        since_ = steady_clock::now();
    }
    localMe_ = local_->view().me;
    local_->start([this] {
        {
            std::lock_guard lock(mu_);
            dirty_ = true;
        }
        cv_.notify_all();
        changed();
    });

    RelayLink::Options o;
    o.address = address_;
    o.clientId = QStringLiteral("cleat-") + mesh_.machine;
    o.user = mesh_.creds.user;
    o.password = mesh_.creds.password;
    o.keepAliveSecs = options_.keepAliveSecs;
    o.willTopic = topic('p', mesh_.machine);
    o.willPayload = sealed(o.willTopic, presence(false));
    link_ = std::make_unique<RelayLink>(o);
    link_->onLink = [this](bool up, const QString& error) { onLink(up, error); };
    link_->onMessage = [this](const QString& t, const QByteArray& p) { onMessage(t, p); };
    QString error;
    if (!link_->start(&error)) {
        std::lock_guard lock(mu_);
        error_ = error;
    }
    thread_ = std::thread([this] { run(); });
}

// Only the first call acts. run is joined before the link stops, so no state publish competes with
// the goodbye, which is an explicit offline presence; onChange_ is cleared last.
void RelayMesh::stop()
{
    {
        std::lock_guard lock(mu_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (link_) {
        // Saying goodbye beats waiting for the broker to notice.
        const QString t = topic('p', mesh_.machine);
        link_->stop(t, sealed(t, presence(false)));
    }
    local_->stop();
    std::lock_guard lock(mu_);
    onChange_ = nullptr;
}

void RelayMesh::changed()
{
    // onChange_ is copied under mu_ and called with it released, so the callee may call view() or
    // other methods that take mu_.
    std::function<void()> notify;
    {
        std::lock_guard lock(mu_);
        notify = onChange_;
    }
    if (notify)
        notify();
}

// Runs on the link's thread.
void RelayMesh::onLink(bool up, const QString& error)
{
    QList<Pending> resend;
    {
        std::lock_guard lock(mu_);
        // A refused login stays the reason while the link keeps dropping.
        if (!up && !up_ && error_ && error.startsWith(QLatin1String("Lost")))
            return;
        up_ = up;
        error_ = up ? std::nullopt : std::optional<QString>(error);
        if (up) {
            dirty_ = true;
            // Clearing lastPublished_ along with setting dirty_ makes run publish the full state
            // again after every reconnect.
            lastPublished_.clear();
            // Requests still waiting are sent again on each reconnect; the target recognises a
            // repeat by sender and req in its memory and does not carry it out twice.
            resend = pending_.values();
        }
    }
    if (up) {
        // Subscribes to every machine's state and presence, but only to the requests and receipts
        // addressed to this machine.
        for (const char kind : {'s', 'p'})
            link_->subscribe(base_ + QLatin1Char(kind) + QStringLiteral("/+"));
        link_->subscribe(topic('q', mesh_.machine));
        link_->subscribe(topic('r', mesh_.machine));
        const QString t = topic('p', mesh_.machine);
        // The online presence is retained, so machines that subscribe later still see it.
        link_->publish(t, sealed(t, presence(true)), true);
        for (const Pending& p : resend)
            link_->publish(p.topic, p.payload, false);
        cv_.notify_all();
    }
    changed();
}

void RelayMesh::refuse(const QString& why) const
{
    // One line per refusal, but a flood of them can't flood the log: a burst
    // of kRefusalBurst lines, then one a second.
    std::lock_guard lock(logMu_);
    // A token bucket: the budget grows by the seconds since the last refusal up to kRefusalBurst,
    // and each printed line spends one; after 20 lines in a burst, the next is printed only once a
    // second has passed.
    const auto now = steady_clock::now();
    refusalBudget_ = std::min<double>(kRefusalBurst, refusalBudget_ + std::chrono::duration<double>(now - lastRefusal_).count());
    lastRefusal_ = now;
    if (refusalBudget_ < 1)
        return;
    refusalBudget_ -= 1;
    std::fprintf(stderr, "cleat: relay: %s\n", qPrintable(why));
}

// Runs on the link's thread. Checks go in order: topic shape, own echo, empty and oversized
// payloads, the seal, the signature's presence, JSON, sender against topic, the signature itself,
// then the type.
void RelayMesh::onMessage(const QString& t, const QByteArray& payload)
{
    if (!t.startsWith(base_))
        return;
    const QString rest = t.mid(base_.size());
    // rest must be a kind letter, a slash and a non-empty id: s/M passes, s/ and sx/M do not.
    if (rest.size() < 3 || rest.at(1) != QLatin1Char('/'))
        return refuse(QStringLiteral("ignored a message on %1").arg(t));
    const QChar kind = rest.at(0);
    const QString machine = rest.mid(2);
    if (!isMachineId(machine))
        return refuse(QStringLiteral("ignored a message on %1").arg(t));
    // This machine's own state and presence come back through its wildcard subscriptions.
    if ((kind == QLatin1Char('s') || kind == QLatin1Char('p')) && machine == mesh_.machine)
        return; // our own
    if (payload.isEmpty())
        return; // a cleared retained message
    if (payload.size() > kMaxPayload)
        return refuse(QStringLiteral("refused a message of %1 bytes on %2 (at most %3)").arg(payload.size()).arg(t).arg(kMaxPayload));
    const auto plain = unseal(mesh_.creds.key, t.toUtf8(), payload);
    if (!plain)
        return refuse(QStringLiteral("refused a message on %1 that isn't sealed with this mesh's key").arg(t));
    // A plaintext that parses as a JSON object by itself has no signature in front, and is refused
    // with that hint.
    if (plain->size() <= kSignatureBytes || (plain->startsWith('{') && QJsonDocument::fromJson(*plain).isObject()))
        return refuse(QStringLiteral("refused an unsigned message on %1 (an older cleat there?)").arg(t));
    const QByteArray json = plain->mid(kSignatureBytes);
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    const QJsonObject o = doc.object();
    const QString from = o.value(QLatin1String("from")).toString();
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("refused a malformed message on %1").arg(t));
    // The sealed sender must be the machine the topic names (or, for requests
    // and receipts to us, some other machine).
    const bool toUs = kind == QLatin1Char('q') || kind == QLatin1Char('r');
    // On s and p topics the sender must be the machine the topic names; on q and r topics the
    // topic must name this machine and the sender must be a valid id other than this one.
    if (toUs ? (!isMachineId(from) || from == mesh_.machine || machine != mesh_.machine) : from != machine)
        return refuse(QStringLiteral("refused a message on %1 that claims to come from \"%2\"").arg(t, from.left(64)));
    if (!signedBy(t, from, o, json, plain->left(kSignatureBytes)))
        return;
    const QString type = o.value(QLatin1String("t")).toString();
    if (kind == QLatin1Char('s') && type == QLatin1String("state"))
        return takeState(machine, o);
    if (kind == QLatin1Char('p') && type == QLatin1String("presence"))
        return takePresence(machine, o);
    if (kind == QLatin1Char('q') && type == QLatin1String("act"))
        return takeAct(from, o);
    if (kind == QLatin1Char('r') && type == QLatin1String("receipt"))
        return takeReceipt(from, o);
    refuse(QStringLiteral("refused a message of an unknown kind on %1").arg(t));
}

// boot must be an integer of at least 1, and no older than the higher of this session's and the
// memory's known run; with run 5 known, run 4 is refused and run 6 is stored as the newest.
std::optional<qint64> RelayMesh::bootOf(const QString& from, const QJsonObject& o, const char* what)
{
    const QJsonValue v = o.value(QLatin1String("boot"));
    if (!v.isDouble() || v.toDouble() != double(v.toInteger()) || v.toInteger() < 1) {
        refuse(QStringLiteral("refused the %1 of machine %2: it names no run number (an older cleat there?)").arg(QLatin1String(what), from));
        return std::nullopt;
    }
    const qint64 boot = v.toInteger();
    qint64 known = 0;
    {
        std::lock_guard lock(mu_);
        known = remotes_.value(from).boot;
    }
    known = std::max(known, memory_.knownBoot(from));
    if (boot < known) {
        refuse(QStringLiteral("refused the %1 of machine %2 from its run %3: it has run since (run %4)")
                   .arg(QLatin1String(what), from)
                   .arg(boot)
                   .arg(known));
        return std::nullopt;
    }
    memory_.noteBoot(from, boot);
    return boot;
}

void RelayMesh::takeState(const QString& from, const QJsonObject& o)
{
    auto state = halyard::machineStateFromJson(o.value(QLatin1String("state")));
    if (!state)
        return refuse(QStringLiteral("refused the state of machine %1: not a machine state").arg(from));
    // Every agent must name the sender too, so one machine can't speak for another's agents.
    bool forged = state->machine.id != from;
    for (const auto& a : state->agents)
        forged = forged || a.machine != from;
    if (forged)
        return refuse(QStringLiteral("refused the state of machine %1: it describes another machine").arg(from));
    const auto boot = bootOf(from, o, "state");
    if (!boot)
        return;
    {
        std::lock_guard lock(mu_);
        Remote& r = remotes_[from];
        // A restarted connector counts again from its first seq; within a run
        // what was seen already (a redelivery or a replay) changes nothing.
        if (*boot > r.boot) {
            r.boot = *boot;
            r.seq = -1;
        }
        if (*boot < r.boot || state->seq <= r.seq)
            return;
        r.seq = state->seq;
        r.state = std::move(*state);
    }
    changed();
}

void RelayMesh::takePresence(const QString& from, const QJsonObject& o)
{
    const QJsonValue online = o.value(QLatin1String("online"));
    if (!online.isBool())
        return refuse(QStringLiteral("refused a malformed presence of machine %1").arg(from));
    // A late will from an earlier run must not mark the running one offline.
    const auto boot = bootOf(from, o, "presence");
    if (!boot)
        return;
    {
        std::lock_guard lock(mu_);
        Remote& r = remotes_[from];
        if (*boot < r.boot)
            return;
        // A new run counts its states from the start: its presence often
        // comes before its first state.
        if (*boot > r.boot) {
            r.boot = *boot;
            r.seq = -1;
        }
        // Only a change of online state notifies; a repeated presence changes nothing.
        if (r.online == online.toBool())
            return;
        r.online = online.toBool();
    }
    changed();
}

void RelayMesh::takeAct(const QString& from, const QJsonObject& o)
{
    const QString req = o.value(QLatin1String("req")).toString();
    auto request = actFromJson(o.value(QLatin1String("act")));
    const QJsonValue deadlineValue = o.value(QLatin1String("deadline"));
    if (req.isEmpty() || req.size() > 128 || !request)
        return refuse(QStringLiteral("refused a malformed request from machine %1").arg(from));
    if (!deadlineValue.isDouble())
        return refuse(QStringLiteral("refused a request from machine %1 without a deadline (an older cleat there?)").arg(from));
    const qint64 deadline = deadlineValue.toInteger();
    const qint64 now = nowMs();
    // The memory key joins sender and req, so request ids of different machines never clash.
    const QString key = from + QLatin1Char('/') + req;
    ActOutcome out;
    // A request seen before is never carried out again: one still running or cut short by a crash
    // gets no answer, and a finished one gets its stored outcome sent as the receipt again.
    if (const auto known = memory_.act(key)) {
        if (!known->done)
            return; // being carried out, or cut short by a crash: never twice
        out = known->out;
    } else if (deadline < now) {
        // The asker has told its user that this failed; it must stay so.
        return refuse(QStringLiteral("refused a request from machine %1 that came %2 s after its deadline")
                          .arg(from)
                          .arg((now - deadline) / 1000.0, 0, 'f', 1));
    } else if (deadline > now + kMaxDeadlineAheadMs) {
        return refuse(QStringLiteral("refused a request from machine %1 with a deadline too far ahead").arg(from));
    } else {
        // Recorded before the action, so a crash between the two leaves a record with done false,
        // and a redelivery is then refused.
        if (!memory_.beginAct(key, deadline, now))
            return refuse(QStringLiteral("refused a request from machine %1: it could not be recorded, so a copy "
                                         "of it could be carried out again")
                              .arg(from));
        // A start aimed at this machine's mesh id is turned into the local source's own id for it.
        if (request->action == QLatin1String("start") && request->machine == mesh_.machine)
            request->machine = localMe_;
        request->hasScreenshot = false; // a screenshot is a file on the asking machine
        out = local_->act(*request);
        memory_.finishAct(key, out);
    }
    QJsonObject receipt{{"t", "receipt"}, {"from", mesh_.machine}, {"req", req}, {"ok", out.ok}, {"text", out.text}};
    if (out.agent)
        receipt.insert(QLatin1String("agent"), *out.agent);
    const QString t = topic('r', from);
    // The receipt goes to the sender's r topic and is not retained.
    link_->publish(t, sealed(t, receipt), false);
}

// Runs on the link's thread. The pending entry is removed under mu_ before done runs, and run
// removes late entries the same way, so only one of a receipt and a timeout calls done.
void RelayMesh::takeReceipt(const QString& from, const QJsonObject& o)
{
    const QString req = o.value(QLatin1String("req")).toString();
    const QJsonValue ok = o.value(QLatin1String("ok"));
    const QJsonValue text = o.value(QLatin1String("text"));
    const QJsonValue agent = o.value(QLatin1String("agent"));
    if (!ok.isBool() || !text.isString() || !(agent.isUndefined() || agent.isString()))
        return refuse(QStringLiteral("refused a malformed receipt from machine %1").arg(from));
    std::function<void(const ActOutcome&)> done;
    {
        std::lock_guard lock(mu_);
        const auto p = pending_.constFind(req);
        // A receipt we no longer wait for, or from a machine we didn't ask, is a duplicate or a fake.
        if (p == pending_.constEnd() || p->target != from)
            return;
        done = p->done;
        pending_.remove(req);
    }
    // Receipt text is cut to kMaxActText characters.
    ActOutcome out{ok.toBool(), text.toString().left(kMaxActText), std::nullopt};
    if (agent.isString())
        out.agent = agent.toString();
    done(out);
}

std::optional<halyard::MachineState> RelayMesh::ownState() const { return ownState(local_->view()); }

// Takes the local source's own machine and relabels it and its agents with the mesh machine id
// when the two differ, so other machines see it under the id its topics use.
std::optional<halyard::MachineState> RelayMesh::ownState(const halyard::MeshView& v) const
{
    for (const auto& m : v.machines) {
        if (m.machine.id != v.me)
            continue;
        halyard::MachineState mine = m;
        if (mine.machine.id != mesh_.machine) {
            mine.machine.id = mesh_.machine;
            for (auto& a : mine.agents)
                a.machine = mesh_.machine;
        }
        return mine;
    }
    return std::nullopt;
}

void RelayMesh::run()
{
    std::unique_lock lock(mu_);
    while (!stopping_) {
        // Wakes at least once a second, and at once when a change or a connect leaves dirty_ and
        // up_ both true.
        cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || (dirty_ && up_); });
        if (stopping_)
            break;
        if (dirty_ && up_) {
            dirty_ = false;
            // mu_ is released while the state is built, since ownState calls into the local
            // source, whose change callback takes mu_.
            lock.unlock();
            if (const auto mine = ownState()) {
                const QString t = topic('s', mesh_.machine);
                const QJsonObject o{{"t", "state"}, {"from", mesh_.machine}, {"boot", boot_}, {"state", halyard::toJson(*mine)}};
                const QByteArray plain = withKey(o);
                lock.lock();
                // Identical bytes are not published again, so a change callback that left the
                // state as it was sends nothing.
                const bool same = plain == lastPublished_;
                lastPublished_ = plain;
                lock.unlock();
                if (!same)
                    link_->publish(t, sealJson(t, plain), true);
            }
            lock.lock();
        }
        // A relay that never answered deserves a plainer word than "connecting".
        const auto now = steady_clock::now();
        // Only the initial connecting text is replaced, after kSilentRelay; a login or connection
        // error already in error_ stays.
        if (!up_ && error_ == connectingText() && now - since_ > kSilentRelay) {
            error_ = QStringLiteral("The relay at %1 doesn't answer; trying again.").arg(mesh_.relay);
            lock.unlock();
            changed();
            lock.lock();
        }
        // Requests whose receipt never came.
        QList<Pending> late;
        // Due entries are removed under mu_, and their callbacks are called after it is released.
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->deadline <= now) {
                late << *it;
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        if (!late.isEmpty()) {
            lock.unlock();
            for (const Pending& p : late)
                p.done(ActOutcome{false,
                                  QStringLiteral("The other machine didn't answer within %1 s.").arg(options_.actTimeoutSecs),
                                  std::nullopt});
            lock.lock();
        }
    }
}

// Builds the view from scratch: this machine first, then every remote with a known state, sorted
// by name and then id so equal names keep a fixed order. A remote counts as online only while the
// link is up; when it is down only this machine is listed online.
halyard::MeshView RelayMesh::view() const
{
    halyard::MeshView v = local_->view();
    const auto mine = ownState(v);
    v.me = mesh_.machine;
    v.machines.clear();
    v.online = {mesh_.machine};
    if (mine)
        v.machines << *mine;
    std::lock_guard lock(mu_);
    QList<halyard::MachineState> others;
    for (auto it = remotes_.cbegin(); it != remotes_.cend(); ++it) {
        if (!it->state)
            continue;
        others << *it->state;
        if (up_ && it->online)
            v.online << it.key();
    }
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
        return a.machine.name != b.machine.name ? a.machine.name < b.machine.name : a.machine.id < b.machine.id;
    });
    v.machines << others;
    v.connected = up_;
    v.relayError = up_ ? std::nullopt : error_;
    return v;
}

// Returns the machine a request has to go to, or an empty string when it is for this machine or no
// remote matches. A start goes to a named remote that has been heard from; otherwise the agent,
// and failing that the item, is looked up first locally and then in each remote's last state.
QString RelayMesh::targetOf(const ActRequest& r) const
{
    const halyard::MeshView local = local_->view();
    const auto isLocal = [&](auto&& has) {
        for (const auto& m : local.machines)
            if (m.machine.id == local.me && has(m))
                return true;
        return false;
    };
    std::lock_guard lock(mu_);
    if (r.action == QLatin1String("start")) {
        if (r.machine.isEmpty() || r.machine == mesh_.machine || r.machine == localMe_ || !remotes_.contains(r.machine))
            return {};
        return r.machine;
    }
    if (!r.agent.isEmpty()) {
        if (isLocal([&](const auto& m) { return std::any_of(m.agents.begin(), m.agents.end(), [&](const auto& a) { return a.id == r.agent; }); }))
            return {};
        for (auto it = remotes_.cbegin(); it != remotes_.cend(); ++it)
            if (it->state && std::any_of(it->state->agents.begin(), it->state->agents.end(),
                                         [&](const auto& a) { return a.id == r.agent; }))
                return it.key();
        return {};
    }
    if (!r.item.isEmpty()) {
        if (isLocal([&](const auto& m) { return std::any_of(m.inbox.begin(), m.inbox.end(), [&](const auto& i) { return i.id == r.item; }); }))
            return {};
        for (auto it = remotes_.cbegin(); it != remotes_.cend(); ++it)
            if (it->state && std::any_of(it->state->inbox.begin(), it->state->inbox.end(),
                                         [&](const auto& i) { return i.id == r.item; }))
                return it.key();
    }
    return {};
}

ActOutcome RelayMesh::act(const ActRequest& request)
{
    // A start naming this machine's mesh id, or no machine, runs on the local source's own id.
    ActRequest r = request;
    if (r.action == QLatin1String("start") && (r.machine == mesh_.machine || r.machine.isEmpty()))
        r.machine = localMe_;
    return local_->act(r);
}

// A local request runs at once on the caller's thread. A remote one gets an id made of this run's
// number and a counter, such as 8-3, and waits in pending_ until its receipt, a timeout in run, or
// a reconnect that sends it again.
void RelayMesh::actLater(const ActRequest& request, std::function<void(const ActOutcome&)> done)
{
    const QString target = targetOf(request);
    if (target.isEmpty())
        return done(act(request));
    Pending p;
    QString name = target;
    {
        std::lock_guard lock(mu_);
        const Remote& remote = remotes_[target];
        if (remote.state)
            name = remote.state->machine.name;
        // While we are cut off the request waits for the link; a machine the
        // relay knows to be gone can't take it.
        if (up_ && !remote.online)
            return done(ActOutcome{false, QStringLiteral("%1 is offline; nothing was sent.").arg(name), std::nullopt});
        const QString req = QStringLiteral("%1-%2").arg(boot_).arg(++requests_);
        p.target = target;
        p.topic = topic('q', target);
        const qint64 timeoutMs = qint64(options_.actTimeoutSecs) * 1000;
        p.payload = sealed(p.topic, QJsonObject{{"t", "act"}, {"from", mesh_.machine}, {"req", req},
                                                {"deadline", nowMs() + timeoutMs}, {"act", actJson(request)}});
        p.done = std::move(done);
        // The other machine begins nothing past the deadline; a receipt of
        // what it began in time still counts.
        p.deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs + kReceiptGraceMs);
        pending_.insert(req, p);
        // While the link is down the request only waits in pending_; onLink publishes it on the
        // next connect.
        if (!up_)
            return;
    }
    link_->publish(p.topic, p.payload, false);
}

std::optional<QStringList> RelayMesh::terminal(const QString& agent) const { return local_->terminal(agent); }

std::optional<QJsonObject> RelayMesh::peek(const QString& agent, int limit) const { return local_->peek(agent, limit); }

// Reading goes no further than this machine: a remote agent's screen and
// transcript stay on its own computer.
std::optional<QString> RelayMesh::machineOf(const QString& agent) const
{
    // Gives the remote machine's name for an agent found in its last state, and nothing for any
    // other agent.
    std::lock_guard lock(mu_);
    for (const Remote& remote : remotes_)
        if (remote.state && std::any_of(remote.state->agents.begin(), remote.state->agents.end(),
                                        [&](const auto& a) { return a.id == agent; }))
            return remote.state->machine.name;
    return std::nullopt;
}

// Hooks, tools, terminals and peeks are answered by the local source alone.
ActOutcome RelayMesh::hook(const QByteArray& body) { return local_->hook(body); }

std::optional<QJsonArray> RelayMesh::tools(bool refresh) { return local_->tools(refresh); }

} // namespace cleat
