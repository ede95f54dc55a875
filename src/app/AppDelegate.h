#pragma once

#include "StatusMenu.h"
#include "base/Clock.h"
#include "connector/Records.h"
#include "setup/SetupPreset.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace halyard {

class AppModel;
class Announcer;
class BarController;
class GlobalHotkey;
class Hotkeys;
class MascotController;
class PopController;
class SoundPlayer;
namespace platform {
class GlobalKeys;
class SoundOutput;
}
class ChatController;
class HudController;
class InboxController;
class Notifier;
class CommandRunner;
class HomeWatcher;
class PendingNotice;
class ServiceStarter;
class SetupFlow;
class SettingsModel;
class LoginItem;
namespace platform { class PermissionProbes; }
struct SettingsSections;
class StatusItem;
class Updater;
class WindowBox;

// Lives for the whole run: owns the model, creates the controllers and wires
// them, shows the status item and its menu, keeps the connector service
// running and opens the setup, settings and pairing windows.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    static constexpr double kUpdateNoticeSeconds = 6;
    static constexpr double kInstallingSeconds = 60;
    static constexpr double kAfterSetupSeconds = 1.5;
    static constexpr double kMenuUpdateCheckAge = 3600;

    // Null arguments take the real ones: a model of its own, the `cleat`
    // command runner and the shared updater.
    explicit AppDelegate(AppModel* model = nullptr, CommandRunner* runner = nullptr, Updater* updater = nullptr,
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    // How set-up learns that the connector it started reached the relay
    // (this computer's id given); empty asks that connector.
    std::function<void(QObject* owner, const QString& machine, std::function<void(std::optional<QString>)> done)>
        reachRelay;

    AppModel& model() const { return *m_model; }

    // The launch sequence; call once the application object exists.
    void launch();

    // --- Menu and window actions ---
    void openInbox();
    void openRouter();
    void openPair();
    void openSettings();
    void openAgent(const QString& agentId);
    // Talk: the one entry point of the hot keys (closes when shown, else
    // opens, the Inbox closed first), and Talk aimed at an agent.
    void toggleTalk(bool listen);
    void talkTo(const Agent& agent);
    // Opens the Inbox at an item, its reply box taking the keyboard.
    void openItem(const QString& itemId);
    void quit();
    void installUpdate();
    void flipEdge();
    void switchToLocalRelay();
    // Halyard was started again while running: the bar and its list come up.
    void startedAgain();
    void perform(MenuAction action, const QString& argument = {});

    // --- Operations used by other parts ---
    void applyHotkeys();
    void refresh();
    void ensureService();
    // The setup view's completion.
    void setupFinished();
    // The updater found a release.
    void releaseAvailable(const QString& version);

    // --- Menus ---
    StatusMenuInput statusMenuInput() const;
    QList<MenuEntry> statusMenuEntries() const;
    QList<MenuEntry> barMenuEntries() const;
    // Rebuilds `menu` as the status menu (what its aboutToShow does).
    void rebuildStatusMenu(QMenu* menu);
    // The bar menu, 4 points below the anchor's bottom edge.
    void showBarMenu(QWidget* anchor);
    bool barAtLeftEdge() const;

    // --- Windows and status item ---
    WindowBox& setupWindow() const { return *m_setupWindow; }
    WindowBox& settingsWindow() const { return *m_settingsWindow; }
    WindowBox& pairWindow() const { return *m_pairWindow; }
    StatusItem* statusItem() const { return m_statusItem; }
    HomeWatcher* homeWatcher() const { return m_homeWatcher; }
    PendingNotice* pendingNotice() const { return m_pendingNotice; }
    InboxController* inbox() const { return m_inbox; }
    ChatController* chat() const { return m_chat; }
    BarController* bar() const { return m_bar; }
    Notifier* notifier() const { return m_notifier; }
    Announcer* announcer() const { return m_announcer; }
    HudController* hud() const { return m_hud; }
    SetupPreset setupPreset() const { return m_setupPreset; }

    // --- Keys, mascot, pop panel, sounds ---
    Hotkeys* hotkeys() const { return m_hotkeys; }
    MascotController* mascot() const { return m_mascot; }
    PopController* pop() const { return m_pop; }
    SoundPlayer* sounds() const { return m_sounds.get(); }
    // Replaces the desktop's global keys before launch (tests).
    void setGlobalKeys(std::unique_ptr<platform::GlobalKeys> keys);
    // The double tap of Alt: the mascot's item first, else Talk.
    void doubleTap();
    // --- settings ---
    // Sections of the settings window that other parts build; the delegate fills them.
    SettingsSections& settingsSections() const { return *m_settingsSections; }
    SettingsModel* settingsModel() const;
    // --- end settings ---

    // Replaces the status check of ensureService (tests); the default asks the client.
    void setStatusCheck(std::function<void(std::function<void(bool)>)> check);

signals:
    void quitRequested();
    // The status menu was rebuilt (e2e runs print it with HALYARD_PRINT_MENU).
    void statusMenuBuilt(const QList<halyard::MenuEntry>& entries);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControllers();
    InboxController& ensureInbox();
    ChatController& ensureChat();
    void wireCallbacks();
    void createStatusItem();
    void subscribeToModel();
    void requestNotificationAuthorisation();
    void startUpdater();
    bool checkConnectorProgram();
    void openSetup(const SetupPreset& preset);
    void showSetup();
    SetupFlow& setupFlow();
    void dropSetupFlow();
    void watchInstall();
    void watchHome();
    void homeSettingsChanged();
    void homeMeshChanged();
    SettingsModel& ensureSettingsModel();
    void dropSettingsModel();

    AppModel* m_model = nullptr;
    std::unique_ptr<AppModel> m_ownModel;
    CommandRunner* m_runner = nullptr;
    Updater* m_updater = nullptr;
    StatusItem* m_statusItem = nullptr;
    std::unique_ptr<WindowBox> m_setupWindow;
    std::unique_ptr<WindowBox> m_settingsWindow;
    std::unique_ptr<WindowBox> m_pairWindow;
    ServiceStarter* m_service = nullptr;
    SetupPreset m_setupPreset;
    QPointer<SetupFlow> m_setupFlow;
    QPointer<QMenu> m_barMenu;
    QMetaObject::Connection m_installWatch;
    std::function<void(std::function<void(bool)>)> m_statusCheck;
    bool m_refreshQueued = false;
    bool m_launched = false;
    Timer m_afterSetup;
    HomeWatcher* m_homeWatcher = nullptr;
    PendingNotice* m_pendingNotice = nullptr;
    // --- settings ---
    std::unique_ptr<SettingsSections> m_settingsSections;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<platform::PermissionProbes> m_permissionProbes;
    QPointer<SettingsModel> m_settingsModel;
    // --- end settings ---

    // Controllers of later parts plug in here; each is parented to the
    // delegate and held weakly by the others.
    BarController* m_bar = nullptr;
    InboxController* m_inbox = nullptr;
    ChatController* m_chat = nullptr;
    Notifier* m_notifier = nullptr;
    Announcer* m_announcer = nullptr;
    HudController* m_hud = nullptr;

    // --- keys, mascot, pop panel, sounds ---
    void createKeysAndSounds();
    std::unique_ptr<platform::GlobalKeys> m_globalKeys;
    Hotkeys* m_hotkeys = nullptr;
    std::unique_ptr<GlobalHotkey> m_talkKey;
    std::unique_ptr<GlobalHotkey> m_inboxKey;
    std::unique_ptr<GlobalHotkey> m_agentsKey;
    MascotController* m_mascot = nullptr;
    PopController* m_pop = nullptr;
    std::unique_ptr<platform::SoundOutput> m_soundOutput;
    std::unique_ptr<SoundPlayer> m_sounds;
    // --- end keys ---
};

} // namespace halyard
