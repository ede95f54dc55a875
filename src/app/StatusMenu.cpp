/*
 * Turns app state into menu rows, and menu rows into a QMenu. statusMenuEntries and barMenuEntries
 * build lists of MenuEntry values, which are plain data that can be compared or printed. fillMenu
 * then clears a QMenu and themes it through themeMenu, unless followDesktopLook marked it, and
 * adds one QAction per entry. Each actionable entry is wired to the caller's trigger with its
 * MenuAction and argument. The small text helpers (statusWord, statusTooltip, statusTitle,
 * menuClip) supply the words that the tray and the menu show.
 */
#include "StatusMenu.h"

#include "AccessibleParts.h"
#include "conversation/MarkdownText.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace halyard {

QString statusWord(const QString& status)
{
    // Exact, case-sensitive matches on the status strings; anything else, an empty status
    // included, yields the dash.
    if (status == QLatin1String("working"))
        return QStringLiteral("Working");
    if (status == QLatin1String("blocked"))
        return QStringLiteral("Needs you");
    if (status == QLatin1String("done"))
        return QStringLiteral("Done");
    if (status == QLatin1String("idle"))
        return QStringLiteral("Idle");
    return QStringLiteral("—");
}

QString agentSpokenName(const Agent& agent)
{
    // Pieces are joined with commas. The title is skipped when empty, and the status is added only
    // when statusWord knows it, so an unknown status adds nothing rather than a spoken dash.
    QStringList parts{agent.name};
    if (!agent.title.isEmpty())
        parts << agent.title;
    const QString word = statusWord(agent.status);
    if (word != QStringLiteral("—"))
        parts << word.toLower();
    return parts.join(QStringLiteral(", "));
}

QString menuClip(const QString& text, int limit)
{
    // With the default limit of 80, a 100-character text becomes its first 79 characters plus one
    // ellipsis character, 80 in all; texts of 80 or fewer come back unchanged.
    if (text.size() <= limit)
        return text;
    return text.left(limit - 1) + QStringLiteral("…");
}

QString statusTitle(int waiting)
{
    // Zero and negative counts both give the empty title; 3 gives " 3".
    return waiting >= 1 ? QStringLiteral(" ") + QString::number(waiting) : QString();
}

QString statusTooltip(const QString& overallStatus, int waiting)
{
    QString text = QStringLiteral("Halyard");
    // Offline wins over everything, and the waiting count is not mentioned then. Otherwise a count
    // above zero wins over the status, e.g. "Halyard · 2 waiting for you". Blocked or idle without
    // a count leave just the name.
    if (overallStatus == QLatin1String("offline"))
        return text + QStringLiteral(" · the connector is not reachable");
    if (waiting > 0)
        text += QStringLiteral(" · %1 waiting for you").arg(waiting);
    else if (overallStatus == QLatin1String("working"))
        text += QStringLiteral(" · working");
    else if (overallStatus == QLatin1String("done"))
        text += QStringLiteral(" · done");
    return text;
}

// Builds an enabled, non-separator entry; every other field keeps its MenuEntry default.
static MenuEntry item(const QString& text, MenuAction action, const QString& shortcut = {})
{
    MenuEntry e;
    e.text = text;
    e.action = action;
    e.shortcut = shortcut;
    return e;
}

static QString settingsText(bool meshExists)
{
    return meshExists ? QStringLiteral("Settings…") : QStringLiteral("Set up…");
}

QList<MenuEntry> statusMenuEntries(const StatusMenuInput& in, const Palette& palette)
{
    QList<MenuEntry> out;

    // The header row is disabled and carries no action, so fillMenu connects nothing to it. Any
    // link state other than Online, Connecting included, reads as the connector not running.
    MenuEntry header;
    header.enabled = false;
    if (in.link == LinkState::Online) {
        const qsizetype n = in.agents.size();
        // With one agent and two waiting this reads "1 agent · 2 waiting"; with none, "0 agents ·
        // 0 waiting".
        header.text = QStringLiteral("%1 agent%2 · %3 waiting")
                          .arg(n)
                          .arg(n == 1 ? QString() : QStringLiteral("s"))
                          .arg(in.waiting);
    } else {
        header.text = QStringLiteral("Connector not running");
    }
    out << header;

    if (in.updateVersion)
        out << item(QStringLiteral("Update to Halyard ") + *in.updateVersion + QStringLiteral("…"),
                    MenuAction::InstallUpdate);

    // Only the exact values "installing" and "failed" add a row; an absent or other value adds
    // none. The installing row is disabled and only informs, while the failed one leads to
    // settings.
    if (in.tarnInstall == QLatin1String("installing")) {
        MenuEntry e = item(QStringLiteral("Installing tmux, which your agents run in…"), MenuAction::None);
        e.enabled = false;
        out << e;
    } else if (in.tarnInstall == QLatin1String("failed")) {
        out << item(QStringLiteral("tmux isn't installed: Settings → Tools"), MenuAction::OpenSettings);
    }

    // An empty error string is treated like no error; long ones are clipped by menuClip to 80
    // characters.
    if (in.relayError && !in.relayError->isEmpty())
        out << item(menuClip(*in.relayError), MenuAction::OpenSettings);

    out << MenuEntry::line();
    out << item(QStringLiteral("Open Inbox"), MenuAction::OpenInbox, hints::inbox);
    out << item(QStringLiteral("Talk to your agents…"), MenuAction::OpenRouter, hints::talk);

    if (!in.agents.isEmpty()) {
        out << MenuEntry::line();
        for (const Agent& a : in.agents) {
            // The label keeps its separator even when the title is empty. The status shows only as
            // the circle icon, and spokenName and the tooltip put it into words. The agent id
            // travels in argument so the trigger knows which agent to open.
            MenuEntry e = item(a.name + QStringLiteral("  —  ") + a.title, MenuAction::OpenAgent);
            e.argument = a.id;
            e.icon = statusColor(palette, a.status);
            e.tooltip = statusWord(a.status) + QStringLiteral(" · ") + a.cwd;
            e.spokenName = agentSpokenName(a);
            out << e;
        }
    }

    out << MenuEntry::line();
    out << item(QStringLiteral("Take Halyard with you…"), MenuAction::OpenPair);
    out << item(settingsText(in.meshExists), MenuAction::OpenSettings, hints::settings);
    out << MenuEntry::line();
    out << item(QStringLiteral("Quit Halyard"), MenuAction::Quit, hints::quit);
    return out;
}

QList<MenuEntry> barMenuEntries(bool meshExists, bool barAtLeft)
{
    // Built from the same pieces as the status menu, with no header and no agent rows. The flip
    // row names the edge opposite to barAtLeft, e.g. "Move bar to the right edge" while the bar
    // sits at the left.
    return {
        item(QStringLiteral("Open Inbox"), MenuAction::OpenInbox, hints::inbox),
        item(QStringLiteral("Talk to Halyard"), MenuAction::OpenRouter, hints::talk),
        MenuEntry::line(),
        item(QStringLiteral("Take Halyard with you…"), MenuAction::OpenPair),
        item(settingsText(meshExists), MenuAction::OpenSettings, hints::settings),
        item(QStringLiteral("Move bar to the ") + (barAtLeft ? QStringLiteral("right") : QStringLiteral("left"))
                 + QStringLiteral(" edge"),
             MenuAction::FlipEdge),
        MenuEntry::line(),
        item(QStringLiteral("Quit Halyard"), MenuAction::Quit, hints::quit),
    };
}

static QIcon circleIcon(const QColor& color, qreal dpr)
{
    // The pixmap is sized in device pixels and then tagged with the ratio, so painting works in 10
    // x 10 logical units and stays sharp at high density. The 8-unit circle leaves a 1-unit margin
    // for antialiasing.
    QPixmap pm(QSize(10, 10) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(1, 1, 8, 8));
    return QIcon(pm);
}

namespace {
// Name of the dynamic QObject property that followDesktopLook sets and themeMenu reads.
const char* const kDesktopLook = "halyardDesktopLook";

QString css(const QColor& c)
{
    // Style sheets take alpha as a fraction, so alphaF is printed with three decimals while the
    // colour channels stay 0 to 255.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()),
             QString::number(c.alphaF(), 'f', 3));
}
} // namespace

void followDesktopLook(QMenu* menu, bool follow) { menu->setProperty(kDesktopLook, follow); }

void themeMenu(QMenu* menu, const Palette& palette)
{
    // A menu marked to follow the desktop keeps whatever font and style sheet it already has;
    // nothing is reset here.
    if (menu->property(kDesktopLook).toBool())
        return;
    menu->setFont(uiFont(13));
    // The hairline colour (%3) serves both the border and the separators.
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 5px; }"
                                       "QMenu::item { padding: 4px 16px 4px 10px; border-radius: 5px; }"
                                       "QMenu::item:selected { background: %4; }"
                                       "QMenu::item:disabled { color: %5; }"
                                       "QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }"
                                       "QMenu::icon { padding-left: 8px; }")
                            .arg(css(palette.raised), css(palette.text), css(palette.hairline()),
                                 css(palette.hoverFill()), css(palette.text3)));
}

void fillMenu(QMenu* menu, const QList<MenuEntry>& entries,
              const std::function<void(MenuAction, const QString&)>& trigger)
{
    themeMenu(menu, currentPalette());
    // clear() deletes the actions the menu owns, and their triggered connections go with them, so
    // refilling a menu never stacks handlers. QMenu hides action tooltips unless told otherwise.
    menu->clear();
    menu->setToolTipsVisible(true);
    // Read once per fill, so the circles match the menu's screen at that moment.
    const qreal dpr = menu->devicePixelRatioF();
    for (const MenuEntry& e : entries) {
        if (e.separator) {
            menu->addSeparator();
            continue;
        }
        QString text = e.text;
        text.replace(QLatin1Char('&'), QStringLiteral("&&")); // names are not mnemonics
        QAction* a = menu->addAction(text);
        a->setEnabled(e.enabled);
        if (!e.shortcut.isEmpty()) {
            // Bound only while the menu itself has the keyboard: elsewhere
            // the keys are handled application-wide.
            a->setShortcut(QKeySequence(e.shortcut, QKeySequence::PortableText));
            a->setShortcutContext(Qt::WidgetShortcut);
        }
        if (!e.spokenName.isEmpty())
            setSpokenName(a, e.spokenName);
        if (!e.tooltip.isEmpty())
            a->setToolTip(plainToolTip(e.tooltip)); // holds folders named from outside
        if (e.icon)
            a->setIcon(circleIcon(*e.icon, dpr));
        // Entries with no action, like the header, stay inert, and so does every entry when
        // trigger is empty. action and argument are copied into the lambda, so the entries list
        // need not outlive the menu.
        if (e.action != MenuAction::None && trigger) {
            const MenuAction action = e.action;
            const QString argument = e.argument;
            QObject::connect(a, &QAction::triggered, menu, [trigger, action, argument] { trigger(action, argument); });
        }
    }
}

} // namespace halyard
