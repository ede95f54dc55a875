#pragma once

// The peek's pure derivations: timings, history limits, placement beside the
// agents list, and the texts of its header, subagents and info line.

#include "connector/Records.h"
#include "peek/PeekData.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

namespace halyard::peek {

inline constexpr double kShowDelay = 0.35;
inline constexpr double kHideDelay = 0.35;
inline constexpr double kPollSeconds = 2.0;
inline constexpr double kRequestTimeout = 30.0;
inline constexpr int kFirstLimit = 40;
inline constexpr int kLimitStep = 60;
inline constexpr int kMaxLimit = 400;
inline constexpr double kWidth = 520;
inline constexpr double kHeight = 560;
inline constexpr double kGap = 8;
inline constexpr double kHideMargin = 8;
inline constexpr double kCornerRadius = 18;
inline constexpr double kPoppedTopPad = 22;
inline constexpr double kPoppedMinWidth = 380;
inline constexpr double kPoppedMinHeight = 360;
inline constexpr double kOutgoingLifetime = 60.0;
inline constexpr qint64 kConfirmSlackMs = 5000;

// "Load earlier": 40, 100, 160, ... up to 400.
inline int nextLimit(int limit) { return std::min(limit + kLimitStep, kMaxLimit); }
// As many messages came back as were asked for: there may be older ones.
inline bool canLoadMore(const std::optional<PeekData>& data, int limit)
{
    return (data ? data->messageCount() : 0) >= limit;
}

// The hover panel's frame (top-left origin, y down) beside the agents list
// `anchor`, on the screen side of it, centred on the pointer's height where
// it fits and kept kGap inside the visible frame.
QRectF panelFrame(const QRectF& anchor, const QRectF& visibleFrame, double pointerY);

// One screen as the placement sees it.
struct ScreenArea {
    QRectF frame;
    QRectF visible;
};
// The visible frame of the first screen meeting the anchor, else of the
// main (first) screen; none without screens.
std::optional<QRectF> visibleFrameFor(const QRectF& anchor, const QList<ScreenArea>& screens);

// A message sent from the composer and not yet seen in the transcript.
struct Outgoing {
    QUuid id;
    QString text; // trimmed
    qint64 atMs = 0;

    bool operator==(const Outgoing&) const = default;
};
// Confirmed by a "me" message with the same trimmed text, written no more
// than five seconds before it was sent (or with no time at all).
bool isConfirmed(const Outgoing& out, const PeekData& data);
QList<Outgoing> unconfirmed(const QList<Outgoing>& outgoing, const PeekData& data);

// "claude-sonnet-4-5" → "Sonnet 4.5", "gpt-5" → "Gpt 5".
QString shortModelName(const QString& model);
// Time since a subagent started: "42s", "3m 5s", "1h 15m".
QString elapsedText(qint64 startedMs, qint64 nowMs);
// Where the agent runs, from its source.
QString whereText(const std::optional<QString>& source);
// The button that brings a read-only session's own app forward: "Open in
// Codex" for the Codex app; empty where no app can take it.
QString openInLabel(const std::optional<QString>& source);
// "tmux · app on laptop · working…".
QString subtitle(const Agent& agent, const std::optional<MeshView>& view);
// The working indicator's words for n running subagents.
QString workingText(qsizetype subagents);
// The time of day of a message, in the user's locale.
QString timeOfDay(qint64 ms);
// The last path component of a folder.
QString folderName(const QString& cwd);

} // namespace halyard::peek

namespace halyard::peek {

// Longest text a row shows; the rest is cut with a note, so one huge message
// cannot stall the layout.
inline constexpr qsizetype kMaxShownChars = 4000;
// The screen capture: its last lines, each cut to a width.
inline constexpr qsizetype kMaxScreenLines = 200;
inline constexpr qsizetype kMaxScreenColumns = 300;
// Message rows are built a batch at a time, newest first: up to kRowBatch
// rows or kRowBudget characters of text, whichever comes first.
inline constexpr int kRowBatch = 30;
inline constexpr qsizetype kRowBudget = 8000;
// The first of the messages before `end` that the next batch builds.
int firstToBuild(const QList<PeekMsg>& messages, int end);

// Subagents listed by name; the rest are counted.
inline constexpr qsizetype kMaxSubagentRows = 50;

QString clipText(const QString& text, qsizetype maxChars = kMaxShownChars);
// Long runs without a space (hashes, base64, paths) get invisible break
// chances every kRunBreak characters, so wrapping them stays cheap.
inline constexpr qsizetype kRunBreak = 40;
QString breakLongRuns(const QString& text);
QString clipScreen(const QString& screen);

// Inline Markdown (code, bold, italic, strike-through, links as their plain
// label) as Qt rich text that keeps spaces and line breaks. Anything that
// does not pair up stays as typed.
QString inlineMarkdownHtml(const QString& text);

} // namespace halyard::peek
