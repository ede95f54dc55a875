/*
 * Builds the Talk panel for a render from the model's snapshot. It appends a fixed conversation to
 * the model's chat, one line for each role and state pairing. It then puts a ChatView over a
 * Pieces holder whose audio input and recognizer refuse every request, so the dictation it wires
 * up cannot start. The holder is parented to the view, so the view, the dictation and the chat
 * state are freed together.
 */
#include "talk/TalkRender.h"

#include "app/RenderRegistry.h"
#include "conversation/Dictation.h"
#include "conversation/Recognizer.h"
#include "model/AppModel.h"
#include "platform/AudioInput.h"
#include "style/ThemeStore.h"
#include "talk/ChatState.h"
#include "talk/ChatView.h"
#include "talk/TalkText.h"

#include <QLinearGradient>
#include <QPainter>

namespace halyard {

namespace {

class SilentAudio final : public platform::AudioInput {
public:
    bool hasDevice() const override { return false; }
    // Reports no device and fails every start with the error text "rendering". error is written
    // without a check, so callers must pass a non-null pointer.
    bool start(std::function<void(const QByteArray&)>, QString* error) override
    {
        *error = QStringLiteral("rendering");
        return false;
    }
    void stop() override {}
};

// Says it is neither available nor ready and ignores every call, so nothing is ever recognized.
class NoRecognizer final : public Recognizer {
public:
    using Recognizer::Recognizer;
    bool available() const override { return false; }
    bool ready() const override { return false; }
    void begin() override {}
    void feed(const QByteArray&) override {}
    void finish() override {}
    void cancel() override {}
};

// What a rendered view reads, living as long as the view.
struct Pieces final : QObject {
    SilentAudio audio;
    NoRecognizer recognizer;
    // Members are built in declaration order, so audio and recognizer exist before dictation binds
    // to them. Moving this line above them would hand it objects not yet constructed.
    Dictation dictation{audio, recognizer};
    ChatState state;
};

// A stand-in picture for the thumbnail: a strip of the palette.
QImage samplePicture()
{
    const Palette& pal = currentPalette();
    QImage img(480, 300, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 480, 300);
    g.setColorAt(0, pal.working);
    g.setColorAt(1, pal.done);
    p.fillRect(img.rect(), g);
    return img;
}

ChatEntry line(ChatEntry::Role role, ChatEntry::State state, const QString& text)
{
    ChatEntry e;
    e.id = QUuid::createUuid();
    e.role = role;
    e.state = state;
    e.text = text;
    return e;
}

} // namespace

QWidget* renderTalk(RenderContext& ctx)
{
    // Without a model there is nothing to show, so no widget is made.
    if (!ctx.model)
        return nullptr;
    AppModel& model = *ctx.model;
    const QList<Agent> agents = model.agents();

    using R = ChatEntry::Role;
    using S = ChatEntry::State;
    // Lines name the first agent, or "otter" when the snapshot has no agents, so the text reads
    // the same either way.
    const QString first = agents.isEmpty() ? QStringLiteral("otter") : agents.first().name;
    model.appendChat(line(R::Me, S::Ok, QStringLiteral("what's everyone doing?")));
    model.appendChat(line(R::Cleat, S::Answer,
                          QStringLiteral("**%1** is running the tests; the others are idle. See `npm test`.").arg(first)));
    ChatEntry direct = line(R::Me, S::Ok, QStringLiteral("Use the in-memory store for now."));
    direct.to = first;
    model.appendChat(direct);
    ChatEntry shot = line(R::Me, S::Ok, QStringLiteral("Why is this button misaligned?"));
    shot.hasScreenshot = true;
    model.appendChat(shot);
    model.appendChat(line(R::Cleat, S::Ok, QStringLiteral("Sent to %1.").arg(first)));
    model.appendChat(line(R::Me, S::Failed, QStringLiteral("deploy the staging branch")));
    model.appendChat(line(R::Cleat, S::Failed, QStringLiteral("The relay isn't answering.")));
    model.appendChat(line(R::Me, S::Waiting, QStringLiteral("Add a dark mode toggle")));
    model.appendChat(line(R::Me, S::Undoable, QStringLiteral("run the linter on the billing service")));

    // Allocated with no owner until setParent below hands it to the view.
    auto* pieces = new Pieces;
    ChatState* state = &pieces->state;
    state->setScreenshotImage(samplePicture());
    state->setScreenshot(QStringLiteral("/render/screenshot.png"));
    // With no agents the chat state keeps no target.
    if (!agents.isEmpty())
        state->setTarget(agents.first());
    state->setText(QStringLiteral("and then open a pull request"));
    auto* view = new ChatView(model, pieces->dictation, *state, {});
    pieces->setParent(view);
    view->setFixedSize(talk::kWidth, talk::kHeight);
    view->showEnd();
    return view;
}

} // namespace halyard
