#pragma once

// What a new inbox item's desktop notification says.

#include "connector/Records.h"
#include "platform/Notifications.h"

#include <optional>

namespace halyard {

struct NotifierContent {
    QString title;
    QString subtitle;
    std::optional<QString> body;
    QList<QPair<QString, QString>> buttons; // "opt:N", "N. label"
    QString replyPlaceholder;               // the card's reply box, where the server has one

    bool operator==(const NotifierContent&) const = default;
};

constexpr int kNotifiedBody = 200;
constexpr int kNotifiedButtons = 3;
constexpr int kButtonLabel = 40;

NotifierContent notifierContent(const Item& item, const std::optional<Agent>& agent);
// "N. label" on one line; longer than 40 characters: its first 39 and "…".
QString optionButtonTitle(const Option& option);
// The freedesktop form: the subtitle as the body's first line (the server
// has no subtitle), a "default" action for a click, control characters
// turned into spaces.
platform::Notification freedesktopNotification(const NotifierContent& content);

} // namespace halyard
