#pragma once

#include "connector/LinkState.h"
#include "connector/Records.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace halyard {

struct Palette;

// What a menu action does; the delegate maps ids to its operations.
enum class MenuAction {
    None,
    InstallUpdate,
    OpenSettings,
    OpenInbox,
    OpenRouter,
    OpenAgent, // argument: the agent id
    OpenPair,
    FlipEdge,
    Quit,
};

// One line of a menu, as data: the menus are built from lists of these.
struct MenuEntry {
    bool separator = false;
    QString text;
    bool enabled = true;
    QString shortcut;              // hint shown at the right, e.g. "Ctrl+Q"
    std::optional<QColor> icon;    // a 10 x 10 status-colour circle
    QString tooltip;
    QString spokenName;            // what a screen reader says instead of `text`
    MenuAction action = MenuAction::None;
    QString argument;

    static MenuEntry line() { return MenuEntry{.separator = true}; }
    bool operator==(const MenuEntry&) const = default;
};

struct StatusMenuInput {
    LinkState link = LinkState::Connecting;
    QList<Agent> agents; // in display order
    int waiting = 0;     // items in the inbox
    std::optional<QString> updateVersion;
    std::optional<QString> tarnInstall;
    std::optional<QString> relayError;
    bool meshExists = false;
};

// Shortcut hints, in the desktop's words.
namespace hints {
inline const QString inbox = QStringLiteral("Ctrl+Alt+I");
inline const QString talk = QStringLiteral("Alt+Space");
inline const QString settings = QStringLiteral("Ctrl+,");
inline const QString quit = QStringLiteral("Ctrl+Q");
} // namespace hints

// The status item's menu, rebuilt on every opening.
QList<MenuEntry> statusMenuEntries(const StatusMenuInput& in, const Palette& palette);

// The menu under the bar's more button. barAtLeft: the bar sits at the left edge.
QList<MenuEntry> barMenuEntries(bool meshExists, bool barAtLeft);

// "Working", "Needs you", "Done", "Idle", or "—".
QString statusWord(const QString& status);

// An agent's menu entry as a screen reader says it: the status the label
// shows only as a coloured dot goes into words ("heron, Add CSV export,
// needs you").
QString agentSpokenName(const Agent& agent);

// The status item's title: " N" for N >= 1 questions, else empty. Trays
// show no text, so the count also goes into the badge and the tooltip.
QString statusTitle(int waiting);
QString statusTooltip(const QString& overallStatus, int waiting);

// Longer texts keep their first 79 characters and an ellipsis.
QString menuClip(const QString& text, int limit = 80);

// Draws a menu in the theme's colours and font, like the panels beside it.
// A menu marked with followDesktopLook() keeps the desktop's own look.
void themeMenu(QMenu* menu, const Palette& palette);
void followDesktopLook(QMenu* menu, bool follow);

// Fills `menu` (emptied first) with the entries and themes it; `trigger`
// runs on a choice. Shortcut hints go into each entry's shortcut, so menus
// exported over D-Bus and screen readers get them apart from the label.
void fillMenu(QMenu* menu, const QList<MenuEntry>& entries,
              const std::function<void(MenuAction, const QString&)>& trigger);

} // namespace halyard
