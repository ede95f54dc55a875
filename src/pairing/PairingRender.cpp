/*
 * Builds the fixed screens that --render draws: the take-with-you window on its phone or machine
 * tab, and the browser-app section on its own. Each builder creates the real state and view
 * objects, then feeds them canned connector results through the same apply methods that live
 * answers use. windowAround swaps the window's live page for the fixed one. Every builder flushes
 * posted events before returning, so the states set after construction are drawn.
 */
#include "PairingRender.h"

#include "PairView.h"
#include "RemoteMachineView.h"
#include "TakeWithYouView.h"
#include "WebAppSection.h"
#include "app/RenderRegistry.h"
#include "connector/ConnectorClient.h"
#include "model/AppModel.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace halyard {

namespace {

const QString kPhoneLink = QStringLiteral("cleat://pair?relay=https%3A%2F%2Frelay.example.net&mesh=5f2c9a1e&code=8d41f0c27be9a655");

// Copying does nothing in these screens.
CopyText noCopy()
{
    return [](const QString&) {};
}

// When there is no model client, a new ConnectorClient is parented to owner, so it is destroyed
// with the page that uses it.
ConnectorClient& clientOf(RenderContext& ctx, QObject* owner)
{
    if (ctx.model && ctx.model->client())
        return *ctx.model->client();
    return *new ConnectorClient(owner); // starts nothing
}

// The window's frame around one tab's page, as TakeWithYouView lays it out.
QWidget* windowAround(RenderContext& ctx, TakeWithYouView::Tab tab, const std::function<QWidget*(QWidget*)>& page)
{
    // With no model given, a temporary one is made and then parented to the view, so it lives
    // exactly as long as the window.
    auto* model = ctx.model ? ctx.model : new AppModel;
    auto* view = new TakeWithYouView(*model, noCopy());
    if (!ctx.model)
        model->setParent(view);
    view->setTab(tab);
    // Replace the live page by the fixed one.
    auto* layout = qobject_cast<QVBoxLayout*>(view->layout());
    QWidget* live = view->page();
    // The fixed page goes into the live page's layout slot. The live page is hidden at once so it
    // takes no space, and it is deleted later from the event loop.
    const int at = layout->indexOf(live);
    QWidget* fixed = page(view);
    // Only the phone tab wraps its page in centredPage.
    if (tab == TakeWithYouView::Tab::Phone)
        fixed = centredPage(fixed, view);
    layout->insertWidget(at, fixed);
    live->hide();
    live->deleteLater();
    // The states were set after the views were made: draw them now.
    QCoreApplication::sendPostedEvents();
    return view;
}

MachineInvite sampleInvite()
{
    MachineInvite m;
    m.invite = QStringLiteral("cleat1_eyJyZWxheSI6Imh0dHBzOi8vcmVsYXkuZXhhbXBsZS5uZXQifQ");
    m.fingerprint = QStringLiteral("K7QD-2M4X");
    const QStringList steps{
        QStringLiteral("curl -fsSL 'https://relay.example.net/install.sh' -o /tmp/cleat-install.sh"),
        QStringLiteral("sh /tmp/cleat-install.sh"),
        QStringLiteral("cleat join '%1' --name \"$(hostname)\"").arg(m.invite),
        QStringLiteral("cleat service install"),
    };
    m.steps = steps;
    m.command = steps.join(QStringLiteral(" && "));
    m.prompt = QStringLiteral("Please run this shell command once on this machine, as your own user (not root), and "
                              "tell me what it printed. It installs the cleat connector and joins this machine to my "
                              "mesh.\n\n")
        + m.command;
    m.expires = 0;
    return m;
}

} // namespace

QWidget* renderTakePhone(RenderContext& ctx, bool relayOnly)
{
    // ctx is captured by reference; the lambda runs inside windowAround before that returns.
    return windowAround(ctx, TakeWithYouView::Tab::Phone, [&](QWidget* owner) {
        auto* state = new PairState(clientOf(ctx, owner), noCopy());
        // false stops the view from requesting a code, so the canned result applied below is its
        // only state.
        auto* view = new PairView(state, false);
        PhonePairResult r;
        // relayOnly draws the offer to share a relay; otherwise the sample link is drawn.
        if (relayOnly)
            r.localOnly = true;
        else
            r.url = kPhoneLink;
        state->applyCode(r);
        return view;
    });
}

QWidget* renderTakeMachine(RenderContext& ctx, int method)
{
    return windowAround(ctx, TakeWithYouView::Tab::Machine, [&](QWidget* owner) {
        auto* state = new RemoteMachineState(clientOf(ctx, owner), noCopy());
        auto* view = new RemoteMachineView(state, nullptr);
        state->applyInvite(InviteResult{sampleInvite(), false, std::nullopt});
        // An index outside 0 to 3 makes value() return a value-initialised Method.
        state->setMethod(allMethods().value(method));
        if (state->method() == RemoteMachineState::Method::Ssh) {
            state->applyHosts({QStringLiteral("build-box"), QStringLiteral("homeserver")});
            state->applySsh(QStringLiteral("build-box"), true,
                            QStringLiteral("Connecting to build-box…\nCopying the connector (9.4 MB)…\n"
                                           "Joined the mesh on https://relay.example.net as \"build-box\"."));
        } else if (state->method() == RemoteMachineState::Method::Manual) {
            // Copying "step1" marks that step as copied, so the manual screen shows its copied
            // state; the empty text goes to the no-op copier.
            state->copy(QStringLiteral("step1"), QString());
        }
        return view;
    });
}

QWidget* renderWebApp(RenderContext& ctx)
{
    const Palette& p = currentPalette();
    auto* frame = new QWidget;
    frame->setAutoFillBackground(true);
    QPalette own = frame->palette();
    own.setColor(QPalette::Window, p.bg);
    frame->setPalette(own);
    // The width is fixed and the background is filled with the current palette's bg colour, so the
    // section is drawn on the theme's own colour.
    frame->setFixedWidth(500);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* state = new WebAppSectionState(clientOf(ctx, frame), noCopy());
    auto* section = new WebAppSection(state, [] { return false; }, false, frame);
    WebAppState s;
    s.isPrivate = true;
    s.privateUrl = QStringLiteral("https://workstation.tail5e2c.ts.net/halyard/");
    s.publicUrl = QStringLiteral("https://app.cleat.dev/");
    s.url = s.privateUrl;
    // A private address and a ready pairing link go through the same apply methods that a live
    // load and pairing use, with no request made.
    state->applyLoaded(WebAppResult{s, std::nullopt});
    state->applyLink(BrowserPairResult{s.url + QStringLiteral("#pair=8d41f0c27be9a655"), std::nullopt});
    layout->addWidget(section);
    layout->addStretch(1);
    // Posted events are flushed so the states applied above are drawn before the frame is
    // returned.
    QCoreApplication::sendPostedEvents();
    return frame;
}

} // namespace halyard
