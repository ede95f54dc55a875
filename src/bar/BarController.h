#pragma once

// Owns the floating bar and the agents panel beside it: places both, expands
// and collapses the bar by polling the pointer while expanded, moves it on
// drags, keeps it clear of the watched application's slim window, tracks
// which control is under the pointer for tooltips, and forwards the user's
// intents through callbacks set by the application.

#include "base/Clock.h"
#include "bar/AgentGroups.h"
#include "bar/BarGeometry.h"
#include "bar/Tooltip.h"
#include "bar/TooltipContent.h"
#include "bar/WatchedApp.h"
#include "style/Animation.h"
#include "connector/Records.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QSettings>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QWidget;

namespace halyard {

class AgentsDigest;
class AppModel;
class BarUI;
class Prefs;
class AgentsListUI;
class KeyPanel;
class ListKeys;
class PeekController;

namespace platform {
class WindowList;
}

// What the controller reads from the desktop; tests replace every part.
struct BarEnvironment {
    std::function<QPoint()> pointer;                   // default: QCursor::pos()
    std::function<std::optional<QRectF>()> visibleFrame; // main screen minus panels and docks
    std::function<std::optional<QRectF>()> screenFrame;  // main screen, whole
    std::shared_ptr<QSettings> settings;                 // default: the application's settings file
    std::shared_ptr<platform::WindowList> windows;       // default: the desktop's window list

    // Fills every unset part with the real desktop's.
    static BarEnvironment desktop(BarEnvironment partial = {});
};

class BarController : public QObject {
    Q_OBJECT
public:
    static constexpr double kPollInterval = 0.05;
    static constexpr double kAgentsExit = 0.25;
    static constexpr double kBarExit = 0.6;
    static constexpr double kWatchInterval = 4.0;
    static constexpr double kPlaceSeconds = 0.25;

    explicit BarController(AppModel* model, BarEnvironment env = {}, QObject* parent = nullptr);
    ~BarController() override;

    AppModel* model() const { return m_model; }
    BarUI* ui() const { return m_ui; }
    AgentsListUI* listUI() const { return m_listUI; }
    // The current snapshot as the bar shows it, worked out once for every view.
    AgentsDigest* digest() const { return m_digest; }
    KeyPanel* panel() const;
    KeyPanel* agentsPanel() const;
    TooltipController* tips() const { return m_tips.get(); }
    // The peek beside the agents list; it hooks itself into the callbacks below.
    PeekController* peek() const { return m_peek; }
    QSettings* settings() const { return m_env.settings.get(); }
    // The preferences over the environment's settings file.
    Prefs& prefs() const { return *m_prefs; }

    // The views of the two panels (owned by the panels from here on).
    void setViews(QWidget* barView, QWidget* agentsList);

    // --- Placement ---
    void show();
    void place(bool animated);
    void placeAgentsPanel();
    QRectF sidePanelFrame(bar::Alignment alignment, double width, double height) const;
    // The panels that hang beside the bar, in the order they keep their
    // place; the agents list comes before them all.
    enum class SidePanel { Inbox, Talk, Pop, Hud, Mascot, Notice };
    // A panel's frame under the one placement rule: beside the bar at its
    // alignment, stepping aside from the open panels before it. Those after
    // it that are open step aside in turn.
    QRectF placePanel(SidePanel which, bar::Alignment alignment, double width, double height);
    // Registers a panel so that the ones after it avoid it while it is open.
    void addPanel(SidePanel which, KeyPanel* panel, bar::Alignment alignment);
    // The bar's frame as last placed (the target while animating).
    QRectF barFrame() const { return m_barFrame; }
    QRectF agentsFrame() const { return m_agentsFrame; }
    bool isAgentsPanelVisible() const;
    bool isBarVisible() const;
    // The position in use: the stored one, else the automatic one.
    double position();

    // --- Edge ---
    QString edge() const; // "right", "left" or "off"
    bar::Edge edgeValue() const;
    // Moves the bar to the other edge: stores it, collapses, shows again.
    void flipEdge();

    // --- Expansion and pointer ---
    void expand();
    void collapse();
    void hoverAgents(bool hovering);
    void tapBar();
    bool isPolling() const { return bool(m_poll); }

    // --- Dragging (dy: downward translation since the drag began) ---
    void drag(double dy);
    void endDrag();

    // --- Controls: frames are in the bar panel's coordinates ---
    void registerControl(const QString& id, const TipContent& tip, std::function<QRectF()> frameInBar);
    void unregisterControl(const QString& id);

    // Control actions: the tooltip goes first.
    void runControl(const std::function<void()>& action);
    void inbox() { runControl([this] { if (onInbox) onInbox(); }); }
    void chat(bool listen) { runControl([this, listen] { if (onChat) onChat(listen); }); }
    void shot() { runControl([this] { if (onShot) onShot(); }); }
    void update() { runControl([this] { if (onUpdate) onUpdate(); }); }
    void openSettings() { runControl([this] { if (onSettings) onSettings(); }); }
    void remote() { runControl([this] { if (onRemote) onRemote(); }); }
    void menu(QWidget* anchor) { runControl([this, anchor] { if (onMenu) onMenu(anchor); }); }
    void showNotes();
    void showUsage();

    // Agent row actions.
    void tapAgent(const Agent& agent);
    void talkTo(const Agent& agent);
    void hoverRow(const Agent& agent, bool hovering);

    // --- Keyboard mode ---
    // The agents list from the keyboard, whatever the pointer does: the bar
    // expands, the list opens and takes the keys (ListKeys), the first row
    // has the focus. Escape leaves and gives the keyboard back to the window
    // that had it; another window taking the keyboard leaves it there.
    void enterKeyboardMode();
    void leaveKeyboardMode(bool restoreFocus = true);
    bool isKeyboardMode() const { return bool(m_keys); }
    ListKeys* listKeys() const { return m_keys.get(); }

    // --- The watched application ---
    WatchedApp watchedApp() const;
    bool isWatching() const { return bool(m_watchOne); }

    // --- Set by the application ---
    std::function<void()> onInbox;
    std::function<void(bool listen)> onChat;
    std::function<void()> onShot;
    std::function<void(const Agent&)> onAgent;
    std::function<void(const Agent&)> onTalkTo;
    std::function<void(QWidget* anchor)> onMenu;
    std::function<void()> onUpdate;
    std::function<void()> onSettings;
    std::function<void()> onRemote;
    std::function<void()> onNotes;
    std::function<void()> onUsage;
    // Global keys another program holds, for the tooltips ("Alt+Space").
    std::function<QStringList()> takenKeys;
    // The peek beside the agents list (hover a row to peek, hide it, its frame):
    // the bar's own peek unless replaced.
    std::function<void(const Agent&, bool hovering)> onPeekHover;
    std::function<void()> onPeekHide;
    std::function<std::optional<QRectF>()> peekFrame;
    // The tip of what is under a screen point in the agents list (set by the list).
    std::function<std::optional<PointerTip>(QPointF)> listTipAt;

signals:
    void placed();
    void keyboardModeChanged(bool on);

private:
    struct Control {
        TipContent tip;
        std::function<QRectF()> frame;
    };

    void tick();
    void updateHover(const QPointF& pointer);
    void updateListTip(const QPointF& pointer);
    void setBarFrame(const QRectF& frame, bool animated);
    void orderAgentsOut();
    void hidePeek();
    void installPeek();
    int glyphCount() const;
    std::optional<QRectF> automaticSlimWindow() const;
    void watch();
    void recheckWatched();
    void reevaluateAutomatic();
    bool fromLeft() const { return edgeValue() == bar::Edge::Left; }

    AppModel* m_model;
    BarEnvironment m_env;
    Prefs* m_prefs;
    BarUI* m_ui;
    AgentsListUI* m_listUI;
    AgentsDigest* m_digest;
    std::unique_ptr<KeyPanel> m_panel;
    std::unique_ptr<KeyPanel> m_agentsPanel;
    std::unique_ptr<TooltipController> m_tips;
    PeekController* m_peek = nullptr;
    Animation m_placeAnimation;

    Timer m_poll;
    std::optional<double> m_outsideSince;
    std::optional<double> m_lastAuto;
    Timer m_watchOne;
    bool m_watchedRunning = false;
    std::optional<double> m_dragStartTop;
    QHash<QString, Control> m_controls;
    std::optional<QString> m_listTip; // id of the list tip asked for
    QRectF m_barFrame;
    QRectF m_agentsFrame;
    struct Hung {
        QPointer<KeyPanel> panel;
        bar::Alignment alignment;
    };
    std::map<SidePanel, Hung> m_hung;
    QRectF panelFrame(std::optional<SidePanel> which, bar::Alignment alignment, double width, double height) const;
    void movePanelsAfter(std::optional<SidePanel> which);
    // --- keyboard mode ---
    std::unique_ptr<ListKeys> m_keys;
    unsigned long m_returnFocus = 0;
    // --- end keyboard mode ---
};

} // namespace halyard
