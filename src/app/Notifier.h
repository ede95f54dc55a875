#pragma once

#include "connector/Records.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace halyard {

class AppModel;
class Prefs;
namespace platform {
class NotificationService;
}

// Turns new inbox items into desktop notifications, answers questions from
// their buttons, opens the Inbox from a click, and withdraws notifications
// of items that left the inbox.
class Notifier final : public QObject {
    Q_OBJECT
public:
    // A null service uses the desktop's; `settings` null reads the user defaults.
    explicit Notifier(AppModel& model, platform::NotificationService* service = nullptr,
                      std::shared_ptr<QSettings> settings = nullptr, QObject* parent = nullptr);
    ~Notifier() override;

    void postItems(const QList<Item>& items);
    void keepOnly(const QSet<QString>& ids);

    // Item ids with a notification on screen, as far as we know.
    QList<QString> shown() const { return m_ids.keys(); }

    std::function<void(const QString& itemId)> onOpen;
    std::function<bool()> shouldSuppress;

signals:
    // A notification was posted (or could not be: no id).
    void posted(const QString& itemId, bool delivered);

private:
    bool enabled() const;
    void respond(uint id, const QString& action);
    void reply(uint id, const QString& text);
    std::optional<Item> inboxItem(const QString& itemId) const;
    void forget(uint id);

    AppModel& m_model;
    std::unique_ptr<platform::NotificationService> m_own;
    platform::NotificationService* m_service;
    std::shared_ptr<QSettings> m_settings;
    std::unique_ptr<Prefs> m_ownPrefs; // over m_settings when given; else the shared one
    QHash<QString, uint> m_ids;   // item id → server id
    QHash<uint, QString> m_items; // server id → item id
    // Items whose post has no id yet → whether they are still in the inbox;
    // one that left meanwhile is withdrawn as soon as its id arrives.
    QHash<QString, bool> m_posting;
    std::optional<QSet<QString>> m_lastKept;
};

} // namespace halyard
