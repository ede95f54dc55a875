/*
 * Turns inbox items into desktop notifications and ties each server notification id to its item id
 * through two hashes, m_ids and m_items, which are kept in step. postItems asks the service to
 * notify, and the id-to-item pair is recorded only when the id comes back in a later callback.
 * keepOnly withdraws notifications whose items left the inbox, including posts still waiting for
 * an id, which it tracks through m_posting. respond and reply act only on ids found in m_items,
 * answering a question through the model or sending a reply, and forget drops a pair when the
 * server reports a close.
 */
#include "app/Notifier.h"

#include "app/NotifierContent.h"
#include "base/Prefs.h"
#include "conversation/SendReply.h"
#include "model/AppModel.h"
#include "platform/Notifications.h"

#include <QPointer>
#include <algorithm>
#include <QSettings>
#include <QTextStream>

namespace halyard {

namespace {
const QString kOptPrefix = QStringLiteral("opt:");
} // namespace

Notifier::Notifier(AppModel& model, platform::NotificationService* service, std::shared_ptr<QSettings> settings,
                   QObject* parent)
    : QObject(parent), m_model(model), m_service(service), m_settings(std::move(settings))
{
    // With no service given, one is made and owned here, and m_service then points at it.
    if (!m_service) {
        m_own = platform::makeNotificationService();
        m_service = m_own.get();
    }
    if (m_settings)
        m_ownPrefs = std::make_unique<Prefs>(m_settings.get());
    connect(m_service, &platform::NotificationService::actionInvoked, this, &Notifier::respond);
    connect(m_service, &platform::NotificationService::closed, this, &Notifier::forget);
    connect(m_service, &platform::NotificationService::replied, this, &Notifier::reply);
    // A new notification server means the recorded ids are dropped from both maps, without any
    // close calls.
    connect(m_service, &platform::NotificationService::serverChanged, this, [this] {
        m_ids.clear();
        m_items.clear();
    });
}

Notifier::~Notifier() = default;

bool Notifier::enabled() const
{
    // Uses the Prefs built over the given settings; without settings it falls back to the shared
    // Prefs.
    return (m_ownPrefs ? *m_ownPrefs : Prefs::shared()).notify();
}

void Notifier::postItems(const QList<Item>& items)
{
    if (!enabled()) {
        if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
            for (const Item& item : items)
                QTextStream(stderr) << "halyard: notifications are off: " << item.id << " not notified\n";
        return;
    }
    if (shouldSuppress && shouldSuppress())
        return;
    // The service answers later, so the guarded pointer lets the callback do nothing if this
    // Notifier is destroyed first.
    QPointer<Notifier> self(this);
    for (const Item& item : items) {
        const platform::Notification n = freedesktopNotification(notifierContent(item, m_model.agent(item.agent)));
        // The item is marked as wanted before notify, so a keepOnly call during the wait can flip
        // it to false.
        m_posting.insert(item.id, true);
        m_service->notify(n, [self, id = item.id](std::optional<uint> nid) {
            if (!self)
                return;
            // A missing entry counts as wanted. If the same id is posted twice in one batch, the
            // first callback removes the entry and the second sees the default true.
            const bool wanted = self->m_posting.value(id, true);
            self->m_posting.remove(id);
            // An item that left the inbox while its post was pending is closed as soon as its id
            // is known, and it is never recorded.
            if (nid && !wanted)
                self->m_service->close(*nid);
            else if (nid) {
                self->m_ids.insert(id, *nid);
                self->m_items.insert(*nid, id);
            }
            // Fires for every callback, withdrawn posts included; delivered is false only when no
            // id came back.
            emit self->posted(id, nid.has_value());
        });
    }
}

void Notifier::keepOnly(const QSet<QString>& ids)
{
    // m_lastKept starts as an empty optional, so the first call always runs, even with an empty
    // set. Repeating the same set does nothing.
    if (m_lastKept == ids)
        return;
    m_lastKept = ids;
    // Posts still waiting for an id cannot be closed yet, so their flag records whether to close
    // them when the id arrives.
    for (auto it = m_posting.begin(); it != m_posting.end(); ++it)
        it.value() = ids.contains(it.key());
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // Closes the notification and removes it from both maps, keeping m_ids and m_items
        // mirrored.
        m_service->close(it.value());
        m_items.remove(it.value());
        it = m_ids.erase(it);
    }
}

void Notifier::forget(uint id)
{
    // take removes the reverse entry. The forward entry is removed only if it still points at this
    // id, so an item re-posted under a newer id keeps its mapping.
    const QString item = m_items.take(id);
    if (!item.isEmpty() && m_ids.value(item) == id)
        m_ids.remove(item);
}

void Notifier::respond(uint id, const QString& action)
{
    // Only our own notifications count.
    const auto known = m_items.constFind(id);
    if (known == m_items.constEnd())
        return;
    const QString itemId = *known;
    // Option buttons carry keys such as "opt:12", which answers 12. The suffix must be 1 to 9
    // decimal digits, so toLongLong cannot overflow; any other suffix is ignored.
    if (action.startsWith(kOptPrefix)) {
        const QString digits = action.mid(kOptPrefix.size());
        if (digits.isEmpty() || digits.size() > 9
            || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return;
        // The item must still be in the inbox; if it was already removed, the click does nothing.
        if (const auto item = inboxItem(itemId))
            m_model.answer(*item, digits.toLongLong());
        return;
    }
    // Any other action, including the "default" click on the notification body, opens the item.
    if (onOpen)
        onOpen(itemId);
}

void Notifier::reply(uint id, const QString& text)
{
    const auto known = m_items.constFind(id);
    if (known == m_items.constEnd())
        return;
    // Through the same undo window as a reply typed in the Inbox.
    if (const auto item = inboxItem(*known))
        sendReply(m_model, item->agent, text, item->id);
}

std::optional<Item> Notifier::inboxItem(const QString& itemId) const
{
    // A linear scan of the inbox; the first item with a matching id wins.
    for (const Item& item : m_model.inbox())
        if (item.id == itemId)
            return item;
    return std::nullopt;
}

} // namespace halyard
