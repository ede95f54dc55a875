/*
 * Keeps the table of views that --render can draw. Each entry pairs a name and a help line with a
 * factory that builds a widget from the RenderContext, plus an optional fixed size. The table is
 * built once on the first call and then only read; findRenderView and renderViewNames walk it in
 * order. Factories return a new top-level widget that the caller owns; some read the context's
 * model, others ignore it.
 */
#include "RenderRegistry.h"

#include "PendingNotice.h"
#include "PermissionsSection.h"
#include "StatusMenu.h"
#include "bar/BarRender.h"
#include "bar/HudRender.h"
#include "conversation/InboxRender.h"
#include "mascot/MascotRender.h"
#include "model/AppModel.h"
#include "peek/PeekRender.h"
#include "pairing/PairingRender.h"
#include "settings/SettingsRender.h"
#include "setup/SetupRender.h"
#include "setup/UpdateRow.h"
#include "style/MarksSheet.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"
#include "talk/TalkRender.h"

#include <QLabel>
#include <QMenu>
#include <QPixmap>

namespace halyard {

namespace {

// The label takes the sheet's device-independent size, so a sheet drawn at ratio 2 and 800 pixels
// wide gives a 400 pixel label.
QWidget* makeMarks(RenderContext&)
{
    auto* label = new QLabel;
    const QImage sheet = renderMarksSheet(currentPalette());
    label->setPixmap(QPixmap::fromImage(sheet));
    label->resize(sheet.deviceIndependentSize().toSize());
    return label;
}

// Builds the tray menu from the model when there is one; with a null model the input keeps its
// defaults apart from meshExists.
QWidget* makeStatusMenu(RenderContext& ctx)
{
    StatusMenuInput in;
    // runRender always sets the model, but this guard lets the factory run without one.
    if (ctx.model) {
        in.link = ctx.model->linkState();
        in.agents = ctx.model->agents();
        in.waiting = ctx.model->waitingCount();
        // Install and relay errors come only from a held snapshot; without one, both keep their
        // defaults.
        if (const auto& v = ctx.model->view()) {
            in.tarnInstall = v->tarnInstall;
            in.relayError = v->relayError;
        }
    }
    // Set regardless of the model, so the menu is drawn as for an existing mesh even without a
    // scenario.
    in.meshExists = true;
    auto* menu = new QMenu;
    fillMenu(menu, statusMenuEntries(in, currentPalette()), {});
    return menu;
}

} // namespace

const QList<RenderView>& renderViews()
{
    // A function-local static, initialised once on first use. The update-row views are appended
    // after the fixed entries, so they come last in --help. An empty size lets runRender fall back
    // to the size hint, while peek uses 520x560 and the setup and pairing views use their window
    // constants.
    static const QList<RenderView> views = QList<RenderView>{
        {QStringLiteral("status-menu"), QStringLiteral("the tray icon's menu"), makeStatusMenu, {}},
        {QStringLiteral("bar"), QStringLiteral("the bar, collapsed"), [](RenderContext& c) { return renderBar(c, false); }, {}},
        {QStringLiteral("bar-expanded"), QStringLiteral("the bar, expanded"),
         [](RenderContext& c) { return renderBar(c, true); }, {}},
        {QStringLiteral("agents"), QStringLiteral("the agents list beside the bar"), renderAgentsList, {}},
        {QStringLiteral("tooltip"), QStringLiteral("the bar's tooltip card in each of its shapes"), renderTooltips, {}},
        {QStringLiteral("pending-notice"), QStringLiteral("the undo notice of a waiting action"), renderPendingNotice,
         {}},
        {QStringLiteral("inbox"), QStringLiteral("the Inbox window"), [](RenderContext& c) { return renderInbox(c, false); },
         {}},
        {QStringLiteral("inbox-agent"), QStringLiteral("the Inbox showing the first agent with an item"),
         [](RenderContext& c) { return renderInbox(c, true); }, {}},
        {QStringLiteral("talk"), QStringLiteral("the Talk panel: a line in every state, a screenshot and a target"),
         renderTalk, {}},
        {QStringLiteral("peek"), QStringLiteral("the peek beside the agents list: messages, subagents, a screen"),
         [](RenderContext& c) { return renderPeek(c, false); }, QSize(520, 560)},
        {QStringLiteral("peek-readonly"), QStringLiteral("the peek at an agent that can't be written to"),
         [](RenderContext& c) { return renderPeek(c, true); }, QSize(520, 560)},
        {QStringLiteral("headsup"), QStringLiteral("the heads-up pill beside the bar"), renderHeadsUp, {}},
        {QStringLiteral("setup"), QStringLiteral("the setup window, \"Just this computer\""),
         [](RenderContext&) { return renderSetup({SetupPreset::Mode::Local, false}, false); }, kSetupWindowSize},
        {QStringLiteral("setup-relay"), QStringLiteral("the setup window, \"My relay\""),
         [](RenderContext&) { return renderSetup({SetupPreset::Mode::Relay, false}, false); }, kSetupWindowSize},
        {QStringLiteral("setup-join"), QStringLiteral("the setup window, \"Join with a code\""),
         [](RenderContext&) { return renderSetup({SetupPreset::Mode::Join, false}, false); }, kSetupWindowSize},
        {QStringLiteral("setup-replacing"), QStringLiteral("the setup window replacing a mesh, with its warning"),
         [](RenderContext&) { return renderSetup({SetupPreset::Mode::Local, true}, false); }, kSetupWindowSize},
        {QStringLiteral("setup-busy"), QStringLiteral("the setup window while a step runs"),
         [](RenderContext&) { return renderSetup({SetupPreset::Mode::Local, false}, true); }, kSetupWindowSize},
        // --- pairing ---
        {QStringLiteral("take-phone"), QStringLiteral("\"Take Halyard with you\", the phone tab with its code"),
         [](RenderContext& c) { return renderTakePhone(c, false); }, kPairWindowSize},
        {QStringLiteral("take-phone-relay-only"),
         QStringLiteral("the phone tab when the relay only runs on this computer"),
         [](RenderContext& c) { return renderTakePhone(c, true); }, kPairWindowSize},
        {QStringLiteral("take-machine"), QStringLiteral("the remote-machine tab, \"Run a command\""),
         [](RenderContext& c) { return renderTakeMachine(c, 0); }, kPairWindowSize},
        {QStringLiteral("take-machine-ssh"), QStringLiteral("the remote-machine tab, \"Install over SSH\" running"),
         [](RenderContext& c) { return renderTakeMachine(c, 1); }, kPairWindowSize},
        {QStringLiteral("take-machine-agent"), QStringLiteral("the remote-machine tab, \"Ask your agent\""),
         [](RenderContext& c) { return renderTakeMachine(c, 2); }, kPairWindowSize},
        {QStringLiteral("take-machine-manual"), QStringLiteral("the remote-machine tab, \"Do it by hand\""),
         [](RenderContext& c) { return renderTakeMachine(c, 3); }, kPairWindowSize},
        {QStringLiteral("webapp"), QStringLiteral("the browser-app section of the settings, with a pairing code"),
         renderWebApp, {}},
        // --- end pairing ---
        // --- settings ---
        {QStringLiteral("settings"), QStringLiteral("the settings window, its whole form"), renderSettings, {}},
        {QStringLiteral("settings-about"), QStringLiteral("the settings' About section with the open-source list open"),
         renderSettingsAbout, {}},
        // --- end settings ---
        {QStringLiteral("permissions"), QStringLiteral("the permissions list of the settings"), renderPermissions, {}},
        {QStringLiteral("mascot"), QStringLiteral("the card that hops out beside the bar when an agent is done"),
         renderMascot, {}},
        {QStringLiteral("pop-notes"), QStringLiteral("the notes editor in the pop panel"), renderPopNotes, {}},
        {QStringLiteral("pop-usage"), QStringLiteral("the usage view in the pop panel"), renderPopUsage, {}},
        {QStringLiteral("sound-settings"), QStringLiteral("the Sound rows of the settings"), renderSoundSettings, {}},
        {QStringLiteral("marks"), QStringLiteral("every drawn mark and control, on one sheet"), makeMarks, {}},
    } + updateRowRenderViews();
    // The reference stays valid for the program's life, which lets findRenderView hand out
    // pointers into the table.
    return views;
}

// Linear search by exact name; the first match wins, so a repeated name would leave later entries
// unreachable, and an unknown name gives nullptr.
const RenderView* findRenderView(const QString& name)
{
    for (const auto& v : renderViews())
        if (v.name == name)
            return &v;
    return nullptr;
}

// Names come in table order; runRender lists them when a view name is unknown.
QStringList renderViewNames()
{
    QStringList names;
    for (const auto& v : renderViews())
        names << v.name;
    return names;
}

} // namespace halyard
