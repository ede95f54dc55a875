#pragma once

// The Inbox's pure derivations: what a key does, how tall the window is, and
// the texts of its header, empty state, cards and agent lines.

#include "connector/LinkState.h"
#include "connector/Records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace halyard::inbox {

constexpr double kWidth = 460;
constexpr double kMaxHeight = 680;
constexpr double kHeaderHeight = 48;
constexpr double kDetailHeight = 500;
constexpr double kToastRoom = 64;
constexpr double kListBottom = 70;
constexpr double kTerminalSeconds = 2.5;
constexpr int kTerminalLines = 160;
constexpr int kQuickReplies = 2;

// --- Keys ---

enum class KeyAction {
    None,       // not handled: the event goes on to the focused widget
    Consume,    // handled, nothing to do
    TakeBack,   // take back the newest pending action
    LeaveDetail,
    EndEditing,
    Close,
    Select,     // select `select`
    Clear,      // clear `item`
    FocusReply,
    OpenAgent,  // show `item`'s agent
    Answer,     // answer question `item` with option `digit`
    Reply,      // send `item`'s reply number `digit`
};

struct KeyPress {
    QString text;       // the characters as typed, modifiers ignored
    bool escape = false;
    bool down = false;  // arrow keys
    bool up = false;
    bool modified = false; // Control, Alt or Meta held
};

struct KeyState {
    bool hasPending = false;
    bool detailShown = false;
    bool editing = false; // a text field has the keyboard
    int count = 0;        // items in the inbox
    int selected = 0;
    std::optional<Item> current; // the item at the clamped selection
    bool settled = true;  // the selected card has been in sight long enough for a digit
};

struct KeyOutcome {
    KeyAction action = KeyAction::None;
    int select = 0;
    qint64 digit = 0;

    bool consumed() const { return action != KeyAction::None; }
};

// The selection clamped to the items: 0 without items.
int clampSelection(int selected, int count);
// Where the selection goes when the list changes from `before` to `now`: it
// stays on the item chosen while that item is listed, wherever it moved;
// when it went, on the next item that was below it and remains (else the
// nearest above); without a chosen item, at `index` clamped.
int followSelection(const QStringList& before, const QString& chosen, int index, const QStringList& now);

// How long a card must have been the selected one before a digit answers it.
constexpr double kDigitSettle = 0.3;
KeyOutcome keyOutcome(const KeyPress& key, const KeyState& state);

// --- Window height ---

struct HeightInput {
    bool hasPending = false;
    bool detailShown = false;
    QList<Item> items;
    double contentHeight = 0; // measured list content, 0 until measured
    bool barExists = false;
};
double windowHeight(const HeightInput& in);

// --- Header and empty state ---

struct LinkDot {
    bool good = false; // `done` colour; otherwise `blocked`
    QString text;
    bool operator==(const LinkDot&) const = default;
};
LinkDot linkDot(LinkState link, const std::optional<MeshView>& view);

struct EmptyState {
    QString title;
    QString line;
    bool operator==(const EmptyState&) const = default;
};
EmptyState emptyState(LinkState link, const QList<Agent>& agents);

// --- Cards ---

struct CardParts {
    QList<Option> options;   // buttons, in order
    QStringList quickReplies; // the first two replies of work that is not a question
    bool monospacedBody = false;
    bool hasBody = false;
    QString placeholder;
};
CardParts cardParts(const Item& item);

// The reply a digit sends on a card that is not a question, trimmed; none
// when the item has no such reply or it is blank.
std::optional<QString> replyByNumber(const Item& item, qint64 digit);

// "Sending to NAME: TEXT" ("agent" when the agent is unknown).
QString sendingLabel(const std::optional<Agent>& agent, const QString& text);
QJsonObject promptBody(const QString& agentId, const QString& text, const std::optional<QString>& itemId);

// The agent line: its title, name or "Agent"; "Open NAME" or "Open".
QString headTitle(const std::optional<Agent>& agent);
QString headTip(const std::optional<Agent>& agent);

// A short relative time: "now", "12s ago", "5m ago", "3h ago", "2d ago".
QString relativeTime(qint64 thenMs, qint64 nowMs);
// "Asked 5m ago · billing-api on studio" and the like.
QString metaLine(const std::optional<Item>& item, const std::optional<Agent>& agent,
                 const std::optional<MeshView>& view, qint64 nowMs);
// "/home/dev/src/site · studio · %3"
QString detailInfo(const Agent& agent, const std::optional<MeshView>& view);

} // namespace halyard::inbox
