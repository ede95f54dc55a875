#pragma once

#include <QString>

#include <optional>

namespace halyard {

class AppModel;

// Sends text to an agent after the undo window: trimmed, nothing when blank.
// With an item, the item stays hidden meanwhile and the reply answers it.
// True when something was scheduled.
bool sendReply(AppModel& model, const QString& agentId, const QString& text,
               const std::optional<QString>& itemId = std::nullopt);

} // namespace halyard
