/*
 * Builds and wires the desktop application. The constructor settles the model, command runner and
 * updater and prepares the setup, settings and pairing windows, whose views are built on demand.
 * launch then creates the controllers, wires their callbacks, makes the status item, subscribes to
 * model changes, applies hotkeys and starts the client and updater. Callbacks hold the delegate
 * through QPointer, so they do nothing once it is gone. Menu entries, bar buttons and hotkeys all
 * lead into the same open and toggle operations, which close Talk or the Inbox before opening the
 * other. Setup and settings state lives in a SetupFlow and a SettingsModel that exist only while
 * their windows are in use.
 */
#include "AppDelegate.h"

#include "AccessibleParts.h"
#include "Announcer.h"
#include "KeyPanel.h"

#include "HomeWatcher.h"
#include "PendingNotice.h"
#include "Permissions.h"
#include "Notifier.h"
#include "ServiceStarter.h"
#include "StatusItem.h"
#include "UserDefaults.h"
#include "WindowBox.h"
#include "base/Prefs.h"
#include "bar/BarController.h"
#include "peek/PeekController.h"
#include "bar/BarViews.h"
#include "bar/HudController.h"
#include "conversation/InboxController.h"
#include "app/Permissions.h"
#include "keys/Hotkeys.h"
#include "mascot/MascotController.h"
#include "platform/GlobalKeys.h"
#include "platform/SoundOutput.h"
#include "pop/PopController.h"
#include "pop/PopPanel.h"
#include "sound/SoundPlayer.h"
#include "model/AppModel.h"
#include "pairing/TakeWithYouView.h"
#include "pairing/WebAppSection.h"
#include "setup/UpdateRow.h"
#include "sound/SoundSettings.h"
#include "platform/LoginItem.h"
#include "platform/PermissionProbes.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsView.h"
#include "setup/CommandRunner.h"
#include "setup/LaunchCheck.h"
#include "setup/RelaySwitch.h"
#include "setup/SetupFlow.h"
#include "setup/SetupView.h"
#include "setup/Updater.h"
#include "talk/ChatController.h"
#include "talk/ChatState.h"
#include "style/ThemeStore.h"
#include "style/Themed.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSysInfo>
#include <QTextStream>

namespace halyard {

namespace {


} // namespace

AppDelegate::AppDelegate(AppModel* model, CommandRunner* runner, Updater* updater, QObject* parent)
    : QObject(parent), m_model(model), m_runner(runner), m_updater(updater)
{
    // Installed before any window of ours exists, so every widget built later gets the factory's
    // interfaces.
    installAccessibleParts();
    // With no model given, the delegate owns one through m_ownModel; m_model always points at the
    // model in use, whether given or owned.
    if (!m_model) {
        m_ownModel = std::make_unique<AppModel>();
        m_model = m_ownModel.get();
    }
    // A null runner or updater falls back to the shared instance.
    if (!m_runner)
        m_runner = &CleatCommandRunner::shared();
    if (!m_updater)
        m_updater = &Updater::shared();

    // The view factory asks setupFlow(), so a rebuilt view reuses the flow that is already alive
    // instead of starting over.
    m_setupWindow = std::make_unique<WindowBox>(QStringLiteral("Set up Halyard"), QSize(560, 480),
                                                [this] { return new SetupView(setupFlow()); });
    // Closing the window releases the flow, or leaves it to finish a run that is still busy.
    connect(m_setupWindow.get(), &WindowBox::closed, this, &AppDelegate::dropSetupFlow);
    // --- settings ---
    m_settingsSections = std::make_unique<SettingsSections>();
    // Sound settings appear only once createKeysAndSounds has made m_sounds; before that this
    // section factory returns null.
    m_settingsSections->sound = [this](QWidget* parent) -> QWidget* {
        return m_sounds ? new SoundSettings(*m_sounds, parent) : nullptr;
    };
    m_settingsSections->webApp = [this](QWidget* parent) -> QWidget* {
        auto* state = new WebAppSectionState(*m_model->client(), desktopClipboard());
        auto* section = new WebAppSection(state, meshRelayIsLocal, true, parent);
        // The section becomes the state's Qt parent, so the state is deleted along with the
        // section.
        state->setParent(section);
        return section;
    };
    m_settingsSections->updateRow = [this](QWidget* parent) -> QWidget* {
        return m_updater ? new UpdateRow(*m_updater, parent) : nullptr;
    };
    m_loginItem = std::make_unique<AutostartLoginItem>();
    // Each build copies the section factories and, unless a permissions section is already set,
    // uses the Permissions object that ensureSettingsModel parents to the settings model.
    m_settingsWindow = std::make_unique<WindowBox>(QStringLiteral("Halyard Settings"), QSize(500, 720), [this] {
        SettingsModel& settings = ensureSettingsModel();
        SettingsSections sections = *m_settingsSections;
        if (!sections.permissions)
            sections.permissions = settings.findChild<Permissions*>();
        return new SettingsView(settings, *m_model, sections);
    });
    // Closing drops the settings model, so the next showing starts with fresh edits.
    connect(m_settingsWindow.get(), &WindowBox::closed, this, &AppDelegate::dropSettingsModel);
    // --- end settings ---
    m_pairWindow = std::make_unique<WindowBox>(QStringLiteral("Take Halyard with you"), QSize(560, 640),
                                               [this] { return new TakeWithYouView(*m_model); });

    // The default check asks the client. The ServiceStarter's lambda reads m_statusCheck at call
    // time, so a check replaced later through setStatusCheck is the one it uses.
    m_statusCheck = [this](std::function<void(bool)> done) { m_model->client()->status(std::move(done)); };
    m_service = new ServiceStarter(
        *m_runner, [this](std::function<void(bool)> done) { m_statusCheck(std::move(done)); },
        [this] { m_model->client()->start(); }, this);

    // Ctrl+Q and Ctrl+, work in every window of the application; the edit
    // keys are left to the focused text field.
    qApp->installEventFilter(this);
}

AppDelegate::~AppDelegate()
{
    // The filter is removed first, so no key press reaches the delegate while it is being
    // destroyed.
    qApp->removeEventFilter(this);
    // The bar menu and the status item are made without a Qt parent, so they are deleted here by
    // hand.
    delete m_barMenu;
    delete m_statusItem;
    m_statusItem = nullptr;
}

void AppDelegate::setStatusCheck(std::function<void(std::function<void(bool)>)> check)
{
    m_statusCheck = std::move(check);
}

// --- Launch ------------------------------------------------------------------

void AppDelegate::launch()
{
    // Launch runs once. Its order matters: callbacks and hotkeys need the controllers created
    // first, and refresh needs the status item.
    if (m_launched)
        return;
    m_launched = true;
    createControllers();
    wireCallbacks();
    createStatusItem();
    subscribeToModel();
    applyHotkeys();
    requestNotificationAuthorisation();
    m_model->client()->start();
    startUpdater();
    // When the connector check passes, an existing mesh gets its service started and a missing one
    // shows setup; when the check fails, neither happens.
    if (checkConnectorProgram()) {
        if (ConnectorClient::meshExists())
            ensureService();
        else
            showSetup();
    }
    connect(&SetupRequests::shared(), &SetupRequests::openSetup, this, &AppDelegate::openSetup);
    watchHome();
}

void AppDelegate::watchHome()
{
    // Watching starts last, after launch has already acted on the home as it stands.
    m_homeWatcher = new HomeWatcher(ConnectorClient::homeDir(), this);
    connect(m_homeWatcher, &HomeWatcher::settingsChanged, this, &AppDelegate::homeSettingsChanged);
    connect(m_homeWatcher, &HomeWatcher::meshChanged, this, &AppDelegate::homeMeshChanged);
}

void AppDelegate::homeSettingsChanged()
{
    // A new address needs a client for it; other keys are read where used.
    if (m_model->followAddress())
        m_model->client()->start();
}

void AppDelegate::homeMeshChanged()
{
    if (!ConnectorClient::meshExists())
        return; // the menus ask afresh whenever they open
    if (m_setupFlow && m_setupFlow->busy())
        return; // the setup run made it and finishes what it started
    // A mesh made outside the app (`cleat init` in a terminal): what launch
    // would have done had it been there.
    if (m_setupWindow->isVisible()) {
        // The content is dropped as well, so a later showing builds a fresh view.
        m_setupWindow->close();
        m_setupWindow->dropContent();
    }
    m_model->client()->start();
    ensureService();
}

void AppDelegate::createControllers()
{
    // Talk, Inbox and notification controllers are created here with the
    // model; Talk and Inbox get a weak reference to the bar, as do the
    // heads-up panel and the mascot.

    m_pendingNotice = new PendingNotice(*m_model, this);

    // --- bar: created by the bar's code ---
    m_bar = new BarController(m_model, {}, this);
    installBarViews(*m_bar, *m_model);
    // --- end bar ---

    ensureInbox();
    // The Inbox shows its own undo notice; the small panel stands in elsewhere.
    m_pendingNotice->setBar(m_bar);
    // Reads the delegate weakly, so the notice treats the Inbox as hidden once the delegate is
    // gone.
    m_pendingNotice->shownElsewhere = [weak = QPointer<AppDelegate>(this)] {
        return weak && weak->m_inbox && weak->m_inbox->isVisible();
    };
    // The notice re-syncs whenever the Inbox window shows or hides, because shownElsewhere changes
    // with it.
    connect(m_inbox->window(), &KeyPanel::shown, m_pendingNotice, &PendingNotice::sync);
    connect(m_inbox->window(), &KeyPanel::hidden, m_pendingNotice, &PendingNotice::sync);
    // --- talk ---
    ensureChat();
    // --- end talk ---
    m_notifier = new Notifier(*m_model, nullptr, nullptr, this);
    m_hud = new HudController(*m_model, this);
    m_hud->setBar(m_bar);
    // --- announcements ---
    m_announcer = new Announcer(this);
    // The bar's panel is the widget whose description carries the sentence.
    m_announcer->setTarget(m_bar->panel());
    // Also sets the status item's announcement, but only once createStatusItem has made it;
    // earlier sentences skip this step.
    m_announcer->onAnnounce = [weak = QPointer<AppDelegate>(this)](const QString& sentence) {
        if (weak && weak->m_statusItem)
            weak->m_statusItem->setAnnouncement(sentence);
    };
    // --- end announcements ---
    createKeysAndSounds();
}

void AppDelegate::setGlobalKeys(std::unique_ptr<platform::GlobalKeys> keys)
{
    m_globalKeys = std::move(keys);
}

void AppDelegate::createKeysAndSounds()
{
    // A GlobalKeys set through setGlobalKeys before launch is kept; otherwise the platform one is
    // created here.
    if (!m_globalKeys)
        m_globalKeys = platform::GlobalKeys::create();
    m_hotkeys = new Hotkeys(m_globalKeys.get(), this);
    m_mascot = new MascotController(*m_model, Prefs::shared(), Clock::shared(), this);
    m_mascot->setBar(m_bar);
    m_mascot->setHotkeys(m_hotkeys);
    m_pop = new PopController(*m_model, Clock::shared(), this);
    m_pop->setBar(m_bar);
    m_soundOutput = platform::SoundOutput::create();
    m_sounds = std::make_unique<SoundPlayer>(m_soundOutput.get(), Prefs::shared());
}

void AppDelegate::wireCallbacks()
{
    // Callbacks hold the delegate weakly. Mascot, notifier and Inbox wiring
    // lands with those controllers.

    // --- bar: wired by the bar's code ---
    const QPointer<AppDelegate> weak(this);
    m_bar->onInbox = [weak] { if (weak) weak->openInbox(); };
    m_bar->onAgent = [weak](const Agent& agent) { if (weak) weak->openAgent(agent.id); };
    m_bar->onMenu = [weak](QWidget* anchor) { if (weak) weak->showBarMenu(anchor); };
    m_bar->onSettings = [weak] { if (weak) weak->openSettings(); };
    m_bar->onRemote = [weak] { if (weak) weak->openPair(); };
    m_bar->onUpdate = [weak] { if (weak) weak->installUpdate(); };
    // --- end bar ---

    // --- talk ---
    m_bar->onChat = [weak](bool listen) {
        if (!weak)
            return;
        weak->ensureInbox().close();
        ChatController& chat = weak->ensureChat();
        if (!chat.isVisible() || listen)
            chat.open(listen);
        else
            chat.close();
    };
    m_bar->onShot = [weak] {
        if (!weak)
            return;
        weak->ensureInbox().close();
        weak->ensureChat().captureScreen(true);
    };
    m_bar->onTalkTo = [weak](const Agent& agent) { if (weak) weak->talkTo(agent); };
    // The peek's "Say it instead": Talk listening, aimed at that agent.
    m_bar->peek()->onTalk = [weak](const QString& agentId) {
        if (!weak)
            return;
        // An agent id that is no longer in the model does nothing.
        if (const std::optional<Agent> agent = weak->m_model->agent(agentId))
            weak->talkTo(*agent);
    };
    // --- end talk ---

    m_notifier->onOpen = [weak](const QString& itemId) { if (weak) weak->openItem(itemId); };
    // Notifications are held back while the Inbox window has key focus.
    m_notifier->shouldSuppress = [weak] { return weak && weak->m_inbox->isKey(); };

    m_model->onNewItems = [weak](const QList<Item>& items) {
        if (!weak)
            return;
        // New items go to the notifier, then the sound player, then (unless
        // the Inbox is key and visible) the mascot.
        weak->m_notifier->postItems(items);
        // The lookup captures weak by reference and runs synchronously inside
        // needsYouAnnouncement. An unknown id gives an empty name, which becomes "An agent".
        const auto sentence = needsYouAnnouncement(items, [&weak](const QString& id) {
            const std::optional<Agent> agent = weak->m_model->agent(id);
            return agent ? agent->name : QString();
        });
        if (sentence)
            weak->m_announcer->announce(*sentence);
        weak->m_sounds->playForNewItems(items);
        if (!(weak->m_inbox && weak->m_inbox->isKey()))
            weak->m_mascot->show(items);
    };

    // --- keys, mascot, pop panel ---
    m_bar->onNotes = [weak] { if (weak) weak->m_pop->showNotes(); };
    m_bar->onUsage = [weak] { if (weak) weak->m_pop->showUsage(); };
    m_mascot->onOpen = [weak](const Item& item) {
        if (!weak)
            return;
        if (weak->m_chat)
            weak->m_chat->close();
        weak->openItem(item.id);
    };
    m_hotkeys->tap().onTrigger = [weak] { if (weak) weak->doubleTap(); };
    // The key settings apply the moment they change.
    connect(&Prefs::shared(), &Prefs::changed, this, [weak](Prefs::Key key) {
        // Only the two key preferences re-apply, and only after launch has created m_hotkeys.
        if (weak && weak->m_launched && (key == Prefs::DoubleOption || key == Prefs::OptionSpace))
            weak->applyHotkeys();
    });
    // Gives the bar the names of the hotkeys that Hotkeys reports as taken; the list is empty once
    // the delegate is gone.
    m_bar->takenKeys = [weak] {
        QStringList names;
        if (weak)
            for (int id : weak->m_hotkeys->taken().keys())
                names << hotkey::name(id);
        return names;
    };
    Permissions::shared().onAccessibilityGranted = [weak] { if (weak) weak->applyHotkeys(); };
    // Clicks in other programs close the pop panel.
    connect(m_hotkeys, &Hotkeys::clicked, m_pop, [weak] { if (weak) weak->m_pop->pop().clickedAt(QCursor::pos()); });
    // The usage panel never takes the keyboard, so Escape reaches it this way.
    connect(m_hotkeys, &Hotkeys::escaped, m_pop, [weak] { if (weak) weak->m_pop->close(); });
    // Clicks in other programs are watched only while the pop panel is open.
    connect(&m_pop->pop(), &PopPanel::openChanged, m_hotkeys, [weak](bool open) {
        if (weak)
            weak->m_hotkeys->watchClicks(open);
    });
    // --- end keys ---
}

void AppDelegate::createStatusItem()
{
    m_statusItem = new StatusItem;
    connect(m_statusItem, &StatusItem::menuAboutToShow, this, &AppDelegate::rebuildStatusMenu);
    if (!m_statusItem->isTrayAvailable())
        QTextStream(stderr) << "halyard: no system tray; the bar is the way in\n";
    // Starts as idle with nothing waiting until the first refresh replaces it.
    m_statusItem->update(QStringLiteral("idle"), 0);
    m_statusItem->show();
}

void AppDelegate::subscribeToModel()
{
    connect(m_model, &AppModel::viewChanged, this, &AppDelegate::refresh);
    connect(m_model, &AppModel::linkStateChanged, this, &AppDelegate::refresh);
    // Bursts of pending changes collapse into one queued refresh. The flag stays set until the
    // queued call runs, so five signals in one event-loop turn give a single refresh.
    connect(m_model, &AppModel::pendingChanged, this, [this] {
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_refreshQueued = false;
                refresh();
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::requestNotificationAuthorisation()
{
    // Freedesktop servers need no authorisation: a server that owns the
    // name shows what it is sent.
}

void AppDelegate::startUpdater()
{
    connect(m_updater, &Updater::availableChanged, this, [this] {
        if (const auto release = m_updater->available())
            releaseAvailable(release->version);
    });
    // A release that was already known before the connection was made would not emit
    // availableChanged, so it is handled here too.
    if (const auto release = m_updater->available())
        releaseAvailable(release->version);
    m_updater->start();
}

bool AppDelegate::checkConnectorProgram()
{
    return LaunchCheck{}.run();
}

SetupFlow& AppDelegate::setupFlow()
{
    // One flow per showing of the window: a theme change rebuilds the view,
    // not what the user typed or a run in progress.
    if (!m_setupFlow) {
        SetupFlow::Environment env;
        env.runner = m_runner;
        env.reachRelay = reachRelay;
        const QPointer<AppDelegate> weak(this);
        // Finishing goes through a weak pointer, so a flow that outlives the delegate does not
        // call into it.
        m_setupFlow = new SetupFlow(m_setupPreset, env, [weak] { if (weak) weak->setupFinished(); }, this);
    }
    return *m_setupFlow;
}

// --- settings ---
SettingsModel* AppDelegate::settingsModel() const
{
    return m_settingsModel;
}

SettingsModel& AppDelegate::ensureSettingsModel()
{
    // One per showing: a theme change rebuilds the view, not the edits and
    // the status line.
    if (!m_settingsModel) {
        SettingsModel::Environment env;
        env.runner = m_runner;
        env.client = m_model->client();
        env.loginItem = m_loginItem.get();
        const QPointer<AppDelegate> weak(this);
        SettingsModel::Callbacks callbacks;
        callbacks.onChange = [weak] { if (weak) weak->applyHotkeys(); };
        callbacks.onPair = [weak] { if (weak) weak->openPair(); };
        callbacks.onBarMoved = [weak] {
            if (weak && weak->m_bar)
                weak->m_bar->place(true);
        };
        m_settingsModel = new SettingsModel(env, callbacks, this);
        // The permissions list polls quickly while shown: a tracker of its
        // own, on the clock of now, gone with the window's content.
        if (!m_permissionProbes)
            m_permissionProbes = platform::makePermissionProbes();
        // Parented to the settings model, so it goes away when dropSettingsModel deletes the
        // model, and the settings window finds it with findChild.
        new Permissions(*m_permissionProbes, Clock::shared(), m_settingsModel);
        m_settingsModel->loadIntegrations();
    }
    return *m_settingsModel;
}

void AppDelegate::dropSettingsModel()
{
    // Commands still running finish against a model nobody shows; their
    // results are dropped with it.
    if (m_settingsModel)
        m_settingsModel->deleteLater();
    // The pointer clears at once, so the next ensureSettingsModel makes a new model even before
    // the old one is deleted.
    m_settingsModel = nullptr;
}
// --- end settings ---

void AppDelegate::dropSetupFlow()
{
    // m_setupFlow is cleared first, so setupFlow() can make a new flow right away while a busy old
    // one finishes on its own.
    SetupFlow* flow = m_setupFlow;
    m_setupFlow = nullptr;
    if (!flow)
        return;
    // A run keeps going when its window closes, so its rollback still happens.
    if (!flow->busy()) {
        flow->deleteLater();
        return;
    }
    // The busy flow deletes itself on the first change after it stops being busy. The flow is the
    // connection's context, so the connection goes with it.
    connect(flow, &SetupFlow::changed, flow, [flow] {
        if (!flow->busy())
            flow->deleteLater();
    });
}

void AppDelegate::showSetup()
{
    // The old flow is let go before showing, so the next build of the view gets a new flow with
    // the current preset.
    dropSetupFlow();
    m_setupWindow->show();
}

// --- Operations ----------------------------------------------------------------

void AppDelegate::applyHotkeys()
{
    // --- keys ---
    Prefs& prefs = Prefs::shared();
    // With the double-tap option off, the tap watcher stops. With it on, accessibility is
    // requested at most once, tracked by askedTrust, and only while it is not granted.
    if (!prefs.doubleOption()) {
        m_hotkeys->stopTap();
    } else {
        m_hotkeys->startTap();
        if (!Permissions::shared().isGranted(PermissionKind::accessibility) && !prefs.askedTrust()) {
            prefs.setAskedTrust(true);
            Permissions::shared().request(PermissionKind::accessibility);
        }
    }
    const QPointer<AppDelegate> weak(this);
    // Each key handle is reset before it is added again, so a repeated apply drops the old handle
    // first. With optionSpace off, the Talk key stays unset.
    m_talkKey.reset();
    if (prefs.optionSpace())
        m_talkKey = m_hotkeys->add(hotkey::kTalk, [weak] {
            if (weak)
                weak->toggleTalk(false);
        });
    m_inboxKey.reset();
    m_inboxKey = m_hotkeys->add(hotkey::kInbox, [weak] { if (weak) weak->ensureInbox().toggle(); });
    // --- end keys ---
    // --- keyboard mode ---
    m_agentsKey.reset();
    m_agentsKey = m_hotkeys->add(hotkey::kAgents, [weak] {
        if (weak && weak->m_bar)
            weak->m_bar->isKeyboardMode() ? weak->m_bar->leaveKeyboardMode() : weak->m_bar->enterKeyboardMode();
    });
    // --- end keyboard mode ---
    // --- bar ---
    if (m_bar)
        m_bar->show();
    // --- end bar ---
}

void AppDelegate::doubleTap()
{
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        QTextStream(stderr) << "halyard: double tap of Alt\n";
    // A tap the mascot consumes goes no further. Otherwise it closes a visible Talk, or closes the
    // Inbox and opens Talk listening.
    if (m_mascot && m_mascot->consumeTap())
        return;
    if (m_chat && m_chat->isVisible()) {
        m_chat->close();
        return;
    }
    if (m_inbox)
        m_inbox->close();
    ensureChat().open(true);
}

void AppDelegate::refresh()
{
    if (m_inbox)
        m_inbox->refresh();
    // The status item shows the overall status only while the link is up, and "offline" otherwise,
    // along with the waiting count.
    if (m_statusItem)
        m_statusItem->update(isUp(m_model->linkState()) ? m_model->overallStatus() : QStringLiteral("offline"),
                             m_model->waitingCount());
    if (m_notifier) {
        // The notifier keeps only notifications whose items are still in the model's inbox.
        QSet<QString> ids;
        for (const Item& item : m_model->inbox())
            ids.insert(item.id);
        m_notifier->keepOnly(ids);
    }
    // --- bar ---
    if (m_bar) {
        m_bar->place(false);
        if (m_bar->isAgentsPanelVisible())
            m_bar->placeAgentsPanel();
    }
    // --- end bar ---
}

void AppDelegate::ensureService()
{
    m_service->start();
}

void AppDelegate::releaseAvailable(const QString& version)
{
    // Each version is noticed once. The last noticed version is stored in Prefs, so
    // availableChanged or the start check repeating it shows nothing.
    if (Prefs::shared().updateNoticed() == version)
        return;
    Prefs::shared().setUpdateNoticed(version);
    m_model->showConfirmation(QStringLiteral("Halyard ") + version
                                  + QStringLiteral(" is out. Update from the menu bar."),
                              kUpdateNoticeSeconds);
}

void AppDelegate::installUpdate()
{
    const QString installing = QStringLiteral("Updating Halyard…");
    m_model->showConfirmation(installing, kInstallingSeconds);
    watchInstall();
    // The install is queued, so it starts after this call returns, with the confirmation shown and
    // the watch already connected.
    QMetaObject::invokeMethod(this, [this] { m_updater->install(); }, Qt::QueuedConnection);
}

void AppDelegate::watchInstall()
{
    // Any earlier watch is disconnected, so repeated installs keep a single watcher.
    disconnect(m_installWatch);
    m_installWatch = connect(m_updater, &Updater::stateChanged, this, [this] {
        const Updater::State state = m_updater->state();
        if (state == Updater::State::Failed) {
            disconnect(m_installWatch);
            const QString message = m_updater->failureMessage();
            // A failure with no message ends the watch and leaves the confirmation as it is.
            if (message.isEmpty())
                return;
            m_model->clearConfirmation();
            m_model->showNotice(message);
        } else if (state == Updater::State::UpToDate) {
            // Nothing to install; the install's own check passes through
            // Idle on its way to downloading, so that is no end.
            disconnect(m_installWatch);
        }
    });
}

void AppDelegate::setupFinished()
{
    m_setupWindow->close();
    m_setupWindow->dropContent();
    dropSetupFlow();
    // The preset is used once; the next setup starts from the defaults.
    m_setupPreset = SetupPreset{};
    m_model->client()->start();
    // After kAfterSetupSeconds, the Inbox and the pairing window open, with this delegate as the
    // timer's context object.
    m_afterSetup = Clock::shared().after(kAfterSetupSeconds, this, [this] {
        openInbox();
        openPair();
    });
}

void AppDelegate::openSetup(const SetupPreset& preset)
{
    // Closing the window and dropping its content lets the new preset reach a fresh flow and view
    // through showSetup.
    m_setupPreset = preset;
    m_setupWindow->close();
    m_setupWindow->dropContent();
    showSetup();
}

// --- Actions --------------------------------------------------------------------

InboxController& AppDelegate::ensureInbox()
{
    // Menu actions may come before launch (and do in tests).
    if (!m_inbox)
        m_inbox = new InboxController(*m_model, {}, this);
    // The bar is set on every call, because an Inbox made before launch had no bar yet.
    m_inbox->setBar(m_bar);
    return *m_inbox;
}

void AppDelegate::startedAgain()
{
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        QTextStream(stderr) << "halyard: started again: showing the bar\n";
    if (!m_bar)
        return;
    m_bar->show();
    m_bar->expand();
}

void AppDelegate::openInbox()
{
    if (m_chat)
        m_chat->close();
    ensureInbox().toggle();
}

void AppDelegate::openItem(const QString& itemId)
{
    if (m_chat)
        m_chat->close();
    ensureInbox().openItem(itemId);
}

// --- talk ---
ChatController& AppDelegate::ensureChat()
{
    if (!m_chat)
        m_chat = new ChatController(*m_model, {}, this);
    m_chat->setBar(m_bar);
    return *m_chat;
}

void AppDelegate::openRouter()
{
    // Talk to Halyard itself: no agent addressed, no listening. What the
    // user was writing stays.
    ChatController& chat = ensureChat();
    chat.state().setTarget(std::nullopt);
    chat.open(false);
}

void AppDelegate::toggleTalk(bool listen)
{
    ChatController& chat = ensureChat();
    // A visible Talk closes; otherwise the Inbox closes and Talk opens.
    if (chat.isVisible()) {
        chat.close();
        return;
    }
    ensureInbox().close();
    chat.open(listen);
}

void AppDelegate::talkTo(const Agent& agent)
{
    ensureInbox().close();
    ensureChat().open(true, agent);
}
// --- end talk ---

void AppDelegate::openAgent(const QString& agentId)
{
    if (m_chat)
        m_chat->close();
    ensureInbox().open(std::nullopt, agentId);
}

void AppDelegate::openPair()
{
    m_pairWindow->show();
}

void AppDelegate::openSettings()
{
    // Settings open only when a mesh exists; otherwise setup is shown instead.
    if (ConnectorClient::meshExists())
        m_settingsWindow->show();
    else
        showSetup();
}

void AppDelegate::switchToLocalRelay()
{
    // Brought forward by the modal confirmation itself; "Continue" reopens
    // setup through the "cleat.openSetup" notification.
    RelaySwitch::confirm(SetupPreset::Mode::Local);
}

void AppDelegate::quit()
{
    // Listeners hear quitRequested before the tray icon hides and the event loop is asked to quit.
    emit quitRequested();
    if (m_statusItem)
        m_statusItem->hide();
    QCoreApplication::quit();
}

bool AppDelegate::barAtLeftEdge() const
{
    return Prefs::shared().toolbarEdge() == QLatin1String("left");
}

void AppDelegate::flipEdge()
{
    // Any stored value other than "left" counts as right, so an unset edge flips to "left".
    Prefs::shared().setToolbarEdge(barAtLeftEdge() ? QStringLiteral("right") : QStringLiteral("left"));
    // --- bar ---
    if (m_bar) {
        m_bar->collapse();
        m_bar->show();
    }
    // --- end bar ---
}

// Maps each menu action to its operation; only OpenAgent uses argument, as the agent id.
void AppDelegate::perform(MenuAction action, const QString& argument)
{
    switch (action) {
    case MenuAction::None:
        break;
    case MenuAction::InstallUpdate:
        installUpdate();
        break;
    case MenuAction::OpenSettings:
        openSettings();
        break;
    case MenuAction::OpenInbox:
        openInbox();
        break;
    case MenuAction::OpenRouter:
        openRouter();
        break;
    case MenuAction::OpenAgent:
        openAgent(argument);
        break;
    case MenuAction::OpenPair:
        openPair();
        break;
    case MenuAction::FlipEdge:
        flipEdge();
        break;
    case MenuAction::Quit:
        quit();
        break;
    }
}

// --- Menus ------------------------------------------------------------------------

StatusMenuInput AppDelegate::statusMenuInput() const
{
    StatusMenuInput in;
    in.link = m_model->linkState();
    in.agents = m_model->agents();
    in.waiting = m_model->waitingCount();
    // updateVersion stays unset when no release is available, and tarnInstall and relayError are
    // set only when a view exists.
    if (const auto release = m_updater->available())
        in.updateVersion = release->version;
    if (const auto& view = m_model->view()) {
        in.tarnInstall = view->tarnInstall;
        in.relayError = view->relayError;
    }
    in.meshExists = ConnectorClient::meshExists();
    return in;
}

QList<MenuEntry> AppDelegate::statusMenuEntries() const
{
    return halyard::statusMenuEntries(statusMenuInput(), currentPalette());
}

QList<MenuEntry> AppDelegate::barMenuEntries() const
{
    return halyard::barMenuEntries(ConnectorClient::meshExists(), barAtLeftEdge());
}

void AppDelegate::rebuildStatusMenu(QMenu* menu)
{
    // Opening the status menu passes kMenuUpdateCheckAge to the updater, which may check again if
    // its last check is older than that.
    m_updater->checkIfStale(kMenuUpdateCheckAge);
    const QList<MenuEntry> entries = statusMenuEntries();
    // Entry callbacks hold the delegate weakly, so an entry chosen after the delegate is gone does
    // nothing.
    fillMenu(menu, entries, [self = QPointer<AppDelegate>(this)](MenuAction action, const QString& argument) {
        if (self)
            self->perform(action, argument);
    });
    emit statusMenuBuilt(entries);
}

void AppDelegate::showBarMenu(QWidget* anchor)
{
    // One bar menu is made once and refilled on every showing, so its entries follow the current
    // mesh and edge.
    if (!m_barMenu)
        m_barMenu = new QMenu;
    fillMenu(m_barMenu, barMenuEntries(), [self = QPointer<AppDelegate>(this)](MenuAction action, const QString& arg) {
        if (self)
            self->perform(action, arg);
    });
    QPoint at = QCursor::pos();
    if (anchor)
        at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    m_barMenu->popup(at);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // Seen first at the focus widget; taking it stops the propagation.
        auto* key = static_cast<QKeyEvent*>(event);
        // Only Ctrl, Alt, Shift and Meta are compared, so other modifier flags such as keypad do
        // not block a match, and Ctrl+Shift+Q is not taken as Ctrl+Q.
        const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
        if (mods == Qt::ControlModifier && key->key() == Qt::Key_Q) {
            quit();
            return true;
        }
        if (mods == Qt::ControlModifier && key->key() == Qt::Key_Comma) {
            openSettings();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace halyard
