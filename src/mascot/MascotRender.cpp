/*
 * Builds standalone widgets for the --render commands, each filled with fixed sample data instead
 * of live state.
 */
#include "mascot/MascotRender.h"

#include "app/RenderRegistry.h"
#include "base/Prefs.h"
#include "mascot/MascotUI.h"
#include "mascot/MascotView.h"
#include "model/AppModel.h"
#include "pop/NotesStore.h"
#include "pop/NotesView.h"
#include "pop/PopController.h"
#include "pop/PopPanel.h"
#include "pop/UsageView.h"
#include "sound/SoundPlayer.h"
#include "sound/SoundSettings.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

namespace halyard {

QWidget* renderMascot(RenderContext& ctx)
{
    // One sample finished item stands for the model's first agent; without one its agent id is
    // empty, so the card reads "An agent".
    auto* ui = new MascotUI;
    QList<Item> items;
    if (ctx.model) {
        const auto agents = ctx.model->agents();
        if (!agents.isEmpty())
            items << Item{QStringLiteral("render"), agents.first().id, QStringLiteral("done"), QStringLiteral("Done")};
    }
    if (items.isEmpty())
        items << Item{QStringLiteral("render"), QString(), QStringLiteral("done"), QStringLiteral("Done")};
    const auto offer = mascotOffer(
        items, [&ctx](const QString& id) { return ctx.model ? ctx.model->agent(id) : std::nullopt; }, true, false);
    ui->setCard(offer->card);
    // Out is set before the view is built, so the constructor starts the slide at 0 and the card
    // is drawn fully in, with no animation.
    ui->setOut(true);
    // The empty tap callback makes clicks do nothing.
    auto* view = new MascotView(*ui, {});
    // The UI and store objects are parented to the returned widget so they are deleted with it.
    ui->setParent(view);
    view->setFixedSize(int(mascot::kWidth), int(mascot::kHeight));
    return view;
}

QWidget* renderPopNotes(RenderContext&)
{
    auto* store = new NotesStore(NotesStore::ClientSource{}); // never asks a connector
    store->adopt(QStringLiteral("# How we work\n\n- The api agent owns the server; ask it before touching "
                                "deploy scripts.\n- Tests run with `scripts/test -LE fuzz`.\n- Ada reviews "
                                "anything under cleat/.\n"));
    QWidget* chrome = popChrome(new NotesView(*store, {}));
    store->setParent(chrome);
    chrome->setFixedSize(PopController::kNotesWidth, PopController::kNotesHeight);
    return chrome;
}

QWidget* renderPopUsage(RenderContext& ctx)
{
    // Reset times are relative to now: the Codex windows reset 2 h 5 min and 3 days 4 h later; the
    // Claude group has no windows, only a message.
    const qint64 now = Clock::shared().wallMs();
    UsageData data;
    data.groups << UsageData::Group{QStringLiteral("Claude"), QStringLiteral("Max"), {},
                                    QStringLiteral("Sign-in can't be read.")};
    data.groups << UsageData::Group{QStringLiteral("Codex"),
                                    QStringLiteral("Pro"),
                                    {{QStringLiteral("5-hour window"), 62, now + 2 * 3600 * 1000 + 5 * 60 * 1000},
                                     {QStringLiteral("Weekly"), 12, now + 3 * 86400 * 1000LL + 4 * 3600 * 1000}},
                                    std::nullopt};
    Q_UNUSED(ctx);
    QWidget* chrome = popChrome(new UsageView(nullptr, data));
    chrome->setFixedWidth(PopController::kUsageWidth);
    chrome->adjustSize();
    return chrome;
}

QWidget* renderSoundSettings(RenderContext&)
{
    // Static, so the player the settings view refers to lives for the whole process and is shared
    // by every render.
    static SoundPlayer player(nullptr, Prefs::shared());
    auto* view = new SoundSettings(player);
    view->setFixedWidth(440);
    view->setPalette(qtPalette(currentPalette()));
    // The theme's background is filled in rather than left transparent.
    view->setAutoFillBackground(true);
    return view;
}

} // namespace halyard
