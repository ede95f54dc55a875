#pragma once

// What the Talk panel says, worked out from the model's records alone.

#include "connector/Records.h"
#include "model/AppModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace halyard::talk {

inline constexpr int kWidth = 440;
inline constexpr int kHeight = 520;
// The connector takes at most this many characters of one text.
inline constexpr int kMaxChars = 100000;

// Where the text in the field will go: the agent named before the first
// colon, exactly as typed, or Halyard itself.
QString whereItGoes(const QString& text, const QList<Agent>& agents);

// The agent's title, or its name when it has none.
QString targetTitle(const Agent& agent);
QString placeholder(const std::optional<Agent>& target);
QString emptyStateBody(const std::optional<Agent>& target);

// A line's text as shown: a very long one is cut, saying how much is left
// out (all of it was sent).
inline constexpr int kShownChars = 2000;
QString shownText(const QString& text);

// Under a line of the user's: what is happening to it.
QString meCaption(ChatEntry::State state);

enum class LineMark { None, Check, Cross };
// The mark before a line of Halyard's (answers have none).
LineMark cleatMark(ChatEntry::State state);

// The failed lines Talk adds itself.
QString screenUnavailable(const QString& instruction);
QString tooLong(qsizetype chars);
extern const QString kScreenshotGone;

} // namespace halyard::talk
