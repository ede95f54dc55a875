/*
 * Keeps RelayMemory in one JSON file under the keys boot, boots and acts, rewriting the whole file
 * through writeFileAtomic after each change. open loads it, counts a new run and saves at once, so
 * each run's number is higher than the one saved before it. Every public method takes mu_ and
 * saves with it held, as save expects. A failed save is reported only by open and beginAct;
 * noteBoot and finishAct ignore it.
 */
#include "RelayMemory.h"

#include "Home.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace cleat {

namespace {

// Requests live no longer than their deadline, and deadlines are capped, so
// this bounds the file without forgetting anything that could still be replayed.
constexpr int kMaxActs = 4096;

} // namespace

RelayMemory::RelayMemory(QString path)
    : path_(std::move(path))
{
}

// Meant to be called once: it adds to boots_ and acts_ without clearing them first.
bool RelayMemory::open(QString* error)
{
    std::lock_guard lock(mu_);
    QFile f(path_);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("can't read %1: %2").arg(path_, f.errorString());
            return false;
        }
        QJsonParseError pe{};
        // Valid JSON that isn't an object, or that lacks a key, reads as empty maps and zero
        // rather than failing.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll(), &pe).object();
        if (pe.error != QJsonParseError::NoError) {
            *error = QStringLiteral("%1 is damaged; move it aside to start the relay's memory afresh").arg(path_);
            return false;
        }
        boot_ = o.value(QLatin1String("boot")).toInteger();
        const QJsonObject boots = o.value(QLatin1String("boots")).toObject();
        for (auto it = boots.begin(); it != boots.end(); ++it)
            boots_.insert(it.key(), it.value().toInteger());
        const QJsonObject acts = o.value(QLatin1String("acts")).toObject();
        for (auto it = acts.begin(); it != acts.end(); ++it) {
            const QJsonObject a = it.value().toObject();
            Act act;
            act.deadlineMs = a.value(QLatin1String("deadline")).toInteger();
            act.done = a.value(QLatin1String("done")).toBool();
            act.out.ok = a.value(QLatin1String("ok")).toBool();
            act.out.text = a.value(QLatin1String("text")).toString();
            // A missing or non-string agent leaves the outcome's agent absent rather than an empty
            // string.
            if (a.value(QLatin1String("agent")).isString())
                act.out.agent = a.value(QLatin1String("agent")).toString();
            acts_.insert(it.key(), act);
        }
    }
    // Counted before the save, so a file with boot 7 makes this run 8, and a crash after the save
    // still leaves 8 used.
    ++boot_;
    // Acts whose deadline has passed are dropped before the first save, as they could no longer be
    // replayed in time.
    forgetPast(QDateTime::currentMSecsSinceEpoch());
    QString why;
    if (!save(&why)) {
        *error = QStringLiteral("can't write %1: %2").arg(path_, why);
        return false;
    }
    return true;
}

qint64 RelayMemory::knownBoot(const QString& machine) const
{
    std::lock_guard lock(mu_);
    return boots_.value(machine, 0);
}

void RelayMemory::noteBoot(const QString& machine, qint64 boot)
{
    std::lock_guard lock(mu_);
    // Only a strictly newer run is stored and saved; an equal or older one costs no write.
    if (boot <= boots_.value(machine, 0))
        return;
    boots_.insert(machine, boot);
    save();
}

std::optional<RelayMemory::Act> RelayMemory::act(const QString& key) const
{
    std::lock_guard lock(mu_);
    const auto it = acts_.constFind(key);
    return it == acts_.constEnd() ? std::nullopt : std::optional<Act>(*it);
}

bool RelayMemory::beginAct(const QString& key, qint64 deadlineMs, qint64 nowMs)
{
    std::lock_guard lock(mu_);
    // The known-key check comes before forgetPast, so even an expired key is refused; it is only
    // dropped on this or a later call.
    if (acts_.contains(key))
        return false;
    forgetPast(nowMs);
    // At the cap the act with the earliest deadline is evicted; with 4096 live acts, the one due
    // soonest makes room for the new one.
    if (acts_.size() >= kMaxActs) {
        // The one that expires first goes; it is the least likely to come again.
        auto first = std::min_element(acts_.begin(), acts_.end(),
                                      [](const Act& a, const Act& b) { return a.deadlineMs < b.deadlineMs; });
        acts_.erase(first);
    }
    acts_.insert(key, Act{deadlineMs, false, {}});
    // A record that can't be written is taken back out of memory too, so the caller never carries
    // out an act a restart would not know about.
    if (!save()) {
        acts_.remove(key);
        return false;
    }
    return true;
}

void RelayMemory::finishAct(const QString& key, const ActOutcome& out)
{
    std::lock_guard lock(mu_);
    const auto it = acts_.find(key);
    // An unknown key, such as one evicted while it ran, is ignored.
    if (it == acts_.end())
        return;
    it->done = true;
    it->out = out;
    save();
}

void RelayMemory::forgetPast(qint64 nowMs)
{
    // Drops only deadlines strictly before nowMs; one due exactly now stays.
    for (auto it = acts_.begin(); it != acts_.end();)
        it = it->deadlineMs < nowMs ? acts_.erase(it) : std::next(it);
}

bool RelayMemory::save(QString* error) const
{
    QJsonObject boots;
    for (auto it = boots_.cbegin(); it != boots_.cend(); ++it)
        boots.insert(it.key(), it.value());
    QJsonObject acts;
    for (auto it = acts_.cbegin(); it != acts_.cend(); ++it) {
        QJsonObject a{{"deadline", it->deadlineMs}, {"done", it->done}, {"ok", it->out.ok}, {"text", it->out.text}};
        if (it->out.agent)
            a.insert(QLatin1String("agent"), *it->out.agent);
        acts.insert(it.key(), a);
    }
    const QJsonObject o{{"boot", boot_}, {"boots", boots}, {"acts", acts}};
    // Compact JSON, written atomically, so a crash leaves either the old file or the new one.
    return writeFileAtomic(path_, QJsonDocument(o).toJson(QJsonDocument::Compact), error);
}

} // namespace cleat
