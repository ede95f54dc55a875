/*
 * Builds a still peek panel for the render mode from made-up data. pickAgent finds a fitting agent
 * in the model's snapshot or adds a sample one to it. sampleAnswer builds a JSON transcript whose
 * times are relative to now. renderPeek gives the loader a request that answers with that JSON at
 * once, runs one read and stops the poll. It then wraps a PeekView in a PeekFrame and forces
 * layout and posted events so the widget is complete when returned.
 */
#include "peek/PeekRender.h"

#include "app/RenderRegistry.h"
#include "base/Clock.h"
#include "model/AppModel.h"
#include "peek/PeekFrame.h"
#include "peek/PeekLoader.h"
#include "peek/PeekView.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLayout>
#include <QJsonDocument>
#include <QJsonObject>

namespace halyard {

namespace {

// A made-up transcript; nothing is read from a connector while rendering.
QByteArray sampleAnswer(qint64 now)
{
    // Times are set relative to now so the rows show recent clock times; the tool messages carry
    // none.
    const qint64 minute = 60'000;
    const QJsonArray messages{
        QJsonObject{{"role", "me"}, {"text", "The pricing page shows **old prices** after a plan change. Fix it?"},
                    {"ts", now - 9 * minute}},
        QJsonObject{{"role", "assistant"},
                    {"text", "I'll look at how the page caches plans: `PricingTable` reads them once at start-up."},
                    {"ts", now - 8 * minute}},
        QJsonObject{{"role", "tool"}, {"text", "Read src/pricing/PricingTable.tsx"}},
        QJsonObject{{"role", "tool"}, {"text", "Grep \"planCache\" in src/"}},
        QJsonObject{{"role", "assistant"},
                    {"text", "Found it. The cache never hears about plan changes.\nI'll subscribe it to *plan.updated* "
                             "and add a test."},
                    {"ts", now - 5 * minute}},
        QJsonObject{{"role", "me"}, {"text", "Sounds good, go ahead."}, {"ts", now - 4 * minute}},
        QJsonObject{{"role", "tool"}, {"text", "Edit src/pricing/planCache.ts"}},
    };
    // Started 95 s and 185 s ago, these subagents read "1m 35s" and "3m 5s" through elapsedText.
    const QJsonArray subagents{
        QJsonObject{{"description", "Check every page for broken links"}, {"started", now - 95'000}},
        QJsonObject{{"description", "Run the pricing tests"}, {"started", now - 185'000}},
    };
    const QJsonObject o{{"messages", messages},
                        {"subagents", subagents},
                        {"model", "claude-sonnet-4-5"},
                        {"branch", "feat/pricing-v2"},
                        {"screen", "$ npm test -- pricing\n PASS  src/pricing/planCache.test.ts\n Tests: 12 passed"}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Agent sampleAgent(bool readOnly)
{
    Agent a;
    // The two variants use different ids, so both can sit in one snapshot.
    a.id = readOnly ? QStringLiteral("peek-sample-ro") : QStringLiteral("peek-sample");
    a.kind = readOnly ? QStringLiteral("codex") : QStringLiteral("claude");
    a.name = QStringLiteral("pricing");
    a.title = QStringLiteral("Fix stale prices after a plan change");
    a.cwd = QStringLiteral("/home/dev/shop-web");
    a.status = readOnly ? QStringLiteral("idle") : QStringLiteral("working");
    if (readOnly) {
        // This source makes whereText give "Codex app" and openInLabel give "Open in Codex".
        a.source = QStringLiteral("Codex app");
        a.readOnly = QStringLiteral("This session runs in the Codex app; reply to it there.");
    }
    return a;
}

// The snapshot's agent to show: a read-only one, or the first working one;
// a made-up agent joins the snapshot when it has none.
QString pickAgent(AppModel& model, bool readOnly)
{
    // For the read-only panel any agent with a readOnly note will do; otherwise it must be working
    // and not read-only.
    for (const Agent& a : model.agents())
        if (readOnly ? a.readOnly.has_value() : a.status == QLatin1String("working") && !a.readOnly)
            return a.id;
    MeshView view = model.view().value_or(MeshView());
    // An empty snapshot gets one primary machine, marked as this one and online, to carry the
    // sample agent.
    if (view.machines.isEmpty()) {
        MachineState ms;
        ms.machine.id = QStringLiteral("me");
        ms.machine.name = QStringLiteral("this computer");
        ms.machine.primary = true;
        view.me = ms.machine.id;
        view.online << ms.machine.id;
        view.machines << ms;
    }
    Agent a = sampleAgent(readOnly);
    // The sample joins the first machine; when that one is primary, the subtitle gets no " on …"
    // part.
    a.machine = view.machines.first().machine.id;
    a.since = Clock::shared().wallMs();
    view.machines.first().agents << a;
    // The changed snapshot is pushed into the model, so views that look up the agent by id find
    // it.
    model.applyView(view);
    return a.id;
}

} // namespace

QWidget* renderPeek(RenderContext& ctx, bool readOnly)
{
    // With no model there is nothing to show, so no widget is made.
    if (!ctx.model)
        return nullptr;
    AppModel& model = *ctx.model;
    const QString id = pickAgent(model, readOnly);
    const QByteArray answer = sampleAnswer(Clock::shared().wallMs());
    // The request ignores its body and calls done before returning. The sample is far below the
    // 256 KiB threshold, so start leaves the loader with data already applied.
    auto* loader = new PeekLoader([answer](const QJsonObject&, auto done) { done(answer, 200); });
    loader->start(id);
    // Stopping right after the first read keeps the shown transcript from being re-read later.
    loader->stop();
    auto* view = new PeekView(model, *loader, id, false, [] {}, [](const QString&) {});
    auto* frame = new PeekFrame(view, true);
    // The frame takes ownership of the loader, so both are deleted together.
    loader->setParent(frame);
    frame->resize(int(peek::kWidth), int(peek::kHeight));
    frame->layout()->activate();
    // Layout and posted events are settled first, so scrollToEnd sees the full height of the rows.
    QCoreApplication::sendPostedEvents();
    view->scrollToEnd();
    return frame;
}

} // namespace halyard
