#pragma once

#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halyard::platform {

// One desktop notification as the service posts it.
struct Notification {
    QString title;
    QString body;
    QList<QPair<QString, QString>> actions; // key, label; "default" is a click on the notification
    // Where the server takes typed replies in the notification: the field's
    // placeholder. Empty offers none.
    QString replyPlaceholder;
};

// The desktop's notification service. Calls never block: without a server
// nothing is posted and `done` gets no id.
class NotificationService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NotificationService() override = default;

    virtual void notify(const Notification& notification, std::function<void(std::optional<uint> id)> done) = 0;
    virtual void close(uint id) = 0;

signals:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id);
    // Text typed into a notification's reply field.
    void replied(uint id, const QString& text);
    // Another server took over (or the last one left): earlier ids mean nothing now.
    void serverChanged();
};

// The freedesktop notification server on the session bus.
std::unique_ptr<NotificationService> makeNotificationService();

} // namespace halyard::platform
