/*
 * Posts desktop notifications through the session bus's notification server and turns the server's
 * signals into this service's own actionInvoked, closed and replied signals. Posts are queued and
 * handled one at a time. For each one the code first checks that the server name has an owner,
 * then fetches the server's capabilities if none are cached, then sends Notify shaped to those
 * capabilities. The cached capabilities are dropped whenever the name changes owner, so the next
 * post asks the new server. Without a session bus, every post reports no id at once and close does
 * nothing.
 */
#include "platform/Notifications.h"
#include "platform/linux/DBusNames.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <deque>

namespace halyard::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Per-call limit; a call that gets no answer in time ends as an error reply, which every caller
// here treats as failure.
constexpr int kTimeoutMs = 2000;

class DBusNotifications final : public NotificationService {
    Q_OBJECT
public:
    DBusNotifications() : m_bus(QDBusConnection::sessionBus())
    {
        if (!m_bus.isConnected())
            return;
        // Naming the service makes Qt deliver only the signals of the name's
        // current owner, not those of any peer on the bus.
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onClosed(uint, uint)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationReplied"), this,
                      SLOT(onReplied(uint, QString)));
        // Fires when the name is taken, released or passes to another process, after which the
        // cached capabilities may describe a server that is gone.
        auto* watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            m_capabilities.reset();
            emit serverChanged();
        });
    }

    void notify(const Notification& n, std::function<void(std::optional<uint>)> done) override
    {
        if (!m_bus.isConnected()) {
            if (done)
                done(std::nullopt);
            return;
        }
        // One post at a time: each takes several round trips, and replies of
        // overlapping posts may be handled out of order, which would show the
        // notifications in another order than they were asked for.
        m_queue.push_back({n, std::move(done)});
        // Only the first item starts posting; later items wait until finish in postHead pops the
        // head and moves on to them.
        if (m_queue.size() == 1)
            postHead();
    }

    void close(uint id) override
    {
        if (!m_bus.isConnected())
            return;
        // Nothing depends on CloseNotification's answer, so the empty callback discards it.
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        m << id;
        call(m, {});
    }

private slots:
    void onActionInvoked(uint id, const QString& action) { emit actionInvoked(id, action); }
    // The second argument, the close reason, is dropped.
    void onClosed(uint id, uint) { emit closed(id); }
    void onReplied(uint id, const QString& text) { emit replied(id, text); }

private:
    void call(const QDBusMessage& m, std::function<void(const QDBusMessage&)> then)
    {
        // The watcher is parented to this service, so pending calls go away with it; each watcher
        // schedules its own deletion once its reply has arrived.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(m, kTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
            watcher->deleteLater();
            if (then)
                then(watcher->reply());
        });
    }

    struct Pending {
        Notification notification;
        std::function<void(std::optional<uint>)> done;
    };

    void postHead()
    {
        // Copied because the lambdas outlive this call, and the queue's front is popped before
        // they finish.
        const Notification n = m_queue.front().notification;
        // Pops the head and starts the next post before reporting. If a done callback calls notify
        // again, the new post joins the queue behind the posts already waiting.
        auto finish = [this](std::optional<uint> id) {
            Pending head = std::move(m_queue.front());
            m_queue.pop_front();
            if (!m_queue.empty())
                postHead();
            if (head.done)
                head.done(id);
        };
        // When the name has no owner, the post ends with no id and capabilities are not asked for.
        askNameHasOwner(m_bus, kService, this, [this, n, finish](bool owned) {
            if (!owned) {
                finish(std::nullopt);
                return;
            }
            withCapabilities([this, n, finish] { send(n, finish); });
        });
    }

    void withCapabilities(std::function<void()> then)
    {
        if (m_capabilities) {
            then();
            return;
        }
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        call(m, [this, then = std::move(then)](const QDBusMessage& reply) {
            // A failed GetCapabilities is cached as an empty list. Posts then go out plain, with
            // no actions, markup or reply, until the owner changes.
            m_capabilities = reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList()
                                                                        : QStringList();
            then();
        });
    }

    void send(const Notification& n, std::function<void(std::optional<uint>)> done)
    {
        // With body-markup, the body is HTML-escaped so the server shows its text literally; "a<b"
        // goes out as "a&lt;b".
        const bool markup = m_capabilities->contains(QStringLiteral("body-markup"));
        QStringList actions;
        // Actions go as a flat list of key and label pairs: {("open", "Open")} becomes ["open",
        // "Open"].
        if (m_capabilities->contains(QStringLiteral("actions")))
            for (const auto& [key, label] : n.actions)
                actions << key << label;
        QVariantMap hints;
        // An inline reply is offered only when the server supports it and a placeholder text is
        // given.
        if (m_capabilities->contains(QStringLiteral("inline-reply")) && !n.replyPlaceholder.isEmpty()) {
            actions << QStringLiteral("inline-reply") << QStringLiteral("Reply");
            hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), n.replyPlaceholder);
        }
        hints.insert(QStringLiteral("suppress-sound"), true); // sounds are played by the app itself
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("halyard"));
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // Arguments in Notify's order: app name, replaced id 0 so a new notification is made, no
        // icon, summary, body, actions, hints, and a timeout of -1, which leaves the duration to
        // the server.
        m << QStringLiteral("Halyard") << uint(0) << QString() << n.title
          << (markup ? n.body.toHtmlEscaped() : n.body) << actions << hints << int(-1);
        call(m, [done](const QDBusMessage& reply) {
            if (!done)
                return;
            // The reply's first argument is the new notification's id; an error reply or an empty
            // reply reports no id.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                done(reply.arguments().first().toUInt());
            else
                done(std::nullopt);
        });
    }

    QDBusConnection m_bus;
    // Empty until the first GetCapabilities answers; send reads it only after withCapabilities has
    // filled it.
    std::optional<QStringList> m_capabilities;
    // The front is the post in flight; the queue is non-empty exactly while a post is running.
    std::deque<Pending> m_queue;
};

} // namespace

std::unique_ptr<NotificationService> makeNotificationService()
{
    return std::make_unique<DBusNotifications>();
}

} // namespace halyard::platform

#include "DBusNotifications.moc"
