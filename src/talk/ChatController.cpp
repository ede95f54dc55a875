/*
 * Runs the Talk panel. The constructor fills any missing service with a platform default it owns,
 * builds a Dictation on them, and hosts a ChatView in a Themed widget so a theme change builds a
 * fresh view. send routes text either as a prompt scheduled for the targeted agent or to the
 * model's chat with an optional screenshot. captureScreen hides the panel, waits kCaptureDelay,
 * and asks the capture service; captured attaches the picture and reopens the panel. Escape is
 * caught by an application event filter that is switched on while the panel is open.
 */
#include "talk/ChatController.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "app/Permissions.h"
#include "bar/BarController.h"
#include "bar/Panels.h"
#include "conversation/Dictation.h"
#include "conversation/SpeechHelper.h"
#include "model/AppModel.h"
#include "platform/AudioInput.h"
#include "platform/ScreenCapture.h"
#include "style/Themed.h"
#include "talk/ChatState.h"
#include "talk/ChatView.h"
#include "talk/ShotsFolder.h"
#include "talk/TalkText.h"

#include <QApplication>
#include <QHash>
#include <QFile>
#include <QJsonObject>
#include <QKeyEvent>

#include <cstdio>

namespace halyard {

ChatController::ChatController(AppModel& model, TalkServices services, QObject* parent)
    : QObject(parent), m_model(model), m_services(std::move(services)), m_state(new ChatState(this))
{
    // The own* pointers keep defaults alive; m_services holds raw pointers in both cases.
    if (!m_services.audio) {
        m_ownAudio = platform::makeAudioInput();
        m_services.audio = m_ownAudio.get();
    }
    if (!m_services.recognizer) {
        m_ownRecognizer = std::make_unique<SpeechHelper>(SpeechHelper::Options{});
        m_services.recognizer = m_ownRecognizer.get();
    }
    if (!m_services.capture) {
        m_ownCapture = platform::makeScreenCapture();
        m_services.capture = m_ownCapture.get();
    }
    if (!m_services.screenAllowed)
        m_services.screenAllowed = [] { return Permissions::shared().isGranted(PermissionKind::screen); };
    if (!m_services.askScreen)
        m_services.askScreen = [] { Permissions::shared().request(PermissionKind::screen); };
    if (!m_services.screenInstruction)
        m_services.screenInstruction = [] { return permissionText(PermissionKind::screen).instruction; };

    // Created only after every service is filled, since it takes them by reference.
    m_dictation = new Dictation(*m_services.audio, *m_services.recognizer, Clock::shared(), this);
    // A dictation that ends on its own is sent at once.
    const QPointer<ChatController> weak(this);
    // The weak pointer keeps a late finish from reaching a destroyed controller.
    m_dictation->onFinish = [weak](const QString& text) {
        if (weak)
            weak->send(text);
    };

    m_panel = makePanel();
    m_panel->setWindowTitle(QStringLiteral("Talk"));
    m_panel->resize(talk::kWidth, talk::kHeight);
    // The factory runs on each rebuild, so the actions and the view are made anew each time. A
    // capture from the view never starts listening afterwards.
    auto* themed = new Themed([this] {
        const QPointer<ChatController> weak(this);
        ChatActions actions;
        actions.close = [weak] { if (weak) weak->close(); };
        actions.send = [weak](const QString& text) { if (weak) weak->send(text); };
        actions.capture = [weak] { if (weak) weak->captureScreen(false); };
        return new ChatView(m_model, *m_dictation, *m_state, std::move(actions));
    });
    themed->setObjectName(QStringLiteral("TalkHost"));
    m_panel->setContent(new FirstMouseHostingView(themed));
    // However the panel is hidden, key monitoring stops with it.
    connect(m_panel.get(), &KeyPanel::hidden, this, [this] { setMonitoring(false); });
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        traceLines();
}

void ChatController::traceLines()
{
    // End-to-end runs follow the conversation: each line as it comes or changes state.
    auto seen = std::make_shared<QHash<QUuid, ChatEntry::State>>();
    // The seen map persists across calls: a line prints when first seen and again on each state
    // change, e.g. waiting then ok prints twice.
    connect(&m_model, &AppModel::chatChanged, this, [this, seen] {
        for (const ChatEntry& e : m_model.chat()) {
            const auto it = seen->constFind(e.id);
            if (it != seen->constEnd() && *it == e.state)
                continue;
            seen->insert(e.id, e.state);
            static const char* const states[] = {"undoable", "waiting", "ok", "failed", "answer"};
            std::fprintf(stderr, "halyard: talk line %s %s %s\n", e.role == ChatEntry::Role::Me ? "me" : "cleat",
                         states[int(e.state)], qPrintable(e.text));
        }
    });
    connect(m_panel.get(), &KeyPanel::shown, this, [this] {
        const QRect f = m_panel->frame();
        std::fprintf(stderr, "halyard: talk shown %d,%d,%d,%d\n", f.x(), f.y(), f.width(), f.height());
    });
}

ChatController::~ChatController()
{
    // The filter is switched off before the panel and its view go away.
    setMonitoring(false);
    // The view reads the dictation and the state: it goes first.
    m_panel.reset();
}

ChatView* ChatController::view() const
{
    // Walks panel, host, Themed and its content; a missing link at any step gives null.
    auto* host = qobject_cast<FirstMouseHostingView*>(m_panel->content());
    auto* themed = host ? qobject_cast<Themed*>(host->rootView()) : nullptr;
    return themed ? qobject_cast<ChatView*>(themed->content()) : nullptr;
}

void ChatController::setBar(BarController* bar)
{
    m_bar = bar;
    if (bar)
        bar->addPanel(BarController::SidePanel::Talk, m_panel.get(), bar::Alignment::Bottom);
}

bool ChatController::isVisible() const
{
    return m_panel->isVisible();
}

bool ChatController::isKey() const
{
    return m_panel->isVisible() && m_panel->isActiveWindow();
}

QRect ChatController::frame() const
{
    // The bar places the panel when one is set; otherwise it sits at the origin.
    if (m_bar)
        return m_bar->placePanel(BarController::SidePanel::Talk, bar::Alignment::Bottom, talk::kWidth, talk::kHeight).toRect();
    return QRect(0, 0, talk::kWidth, talk::kHeight);
}

void ChatController::open(bool listen, const std::optional<Agent>& target)
{
    // Without a target, the current target and text are kept.
    if (target) {
        m_state->setTarget(target);
        m_state->setText(QString());
    }
    m_panel->setFrame(frame());
    m_panel->makeKey();
    m_state->advanceFocus();
    setMonitoring(true);
    if (listen)
        m_dictation->start();
}

void ChatController::close()
{
    m_dictation->stop(false);
    m_state->setTarget(std::nullopt);
    m_panel->orderOut();
    setMonitoring(false);
}

void ChatController::toggle(bool listen)
{
    if (isVisible())
        close();
    else
        open(listen);
}

void ChatController::failLine(const QString& text)
{
    ChatEntry line;
    line.id = QUuid::createUuid();
    line.role = ChatEntry::Role::Cleat;
    line.state = ChatEntry::State::Failed;
    line.text = text;
    m_model.appendChat(line);
}

void ChatController::send(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Blank or whitespace-only text does nothing; the field and screenshot stay.
    if (trimmed.isEmpty())
        return;
    // Refused here rather than by the connector, so the text stays in the field.
    if (trimmed.size() > talk::kMaxChars) {
        failLine(talk::tooLong(trimmed.size()));
        return;
    }
    m_dictation->stop(false);

    if (const auto& target = m_state->target()) {
        ChatEntry line;
        line.id = QUuid::createUuid();
        line.role = ChatEntry::Role::Me;
        line.text = trimmed;
        // The user's line appears at once as Ok, before the scheduled send runs.
        line.state = ChatEntry::State::Ok;
        line.to = target->name;
        m_model.appendChat(line);
        // Looks the agent up again for its current name, falling back to "agent".
        const auto now = m_model.agent(target->id);
        const QString name = now ? now->name : QStringLiteral("agent");
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("prompt")},
                               {QStringLiteral("agent"), target->id},
                               {QStringLiteral("text"), trimmed}};
        // The model may be gone when the scheduled action runs, so it is held weakly.
        const QPointer<AppModel> model(&m_model);
        m_model.schedule(QStringLiteral("Sending to ") + name + QStringLiteral(": ") + trimmed, std::nullopt,
                         [model, body] {
                             if (model)
                                 model->act(body);
                         });
    } else {
        const auto& shot = m_state->screenshot();
        // A screenshot file that no longer exists is dropped with a failure line; the text stays
        // for another try.
        if (shot && !QFile::exists(*shot)) {
            // Sent without it, the request would not be what the user meant.
            m_state->setScreenshot(std::nullopt);
            failLine(talk::kScreenshotGone);
            return;
        }
        m_model.sendChat(trimmed, shot);
    }
    // Both routes clear the field and the attached screenshot.
    m_state->setText(QString());
    m_state->setScreenshot(std::nullopt);
}

void ChatController::captureScreen(bool listen)
{
    // A second request while one capture is pending is ignored.
    if (m_capturing)
        return;
    // Without permission it asks for it, posts a line saying how to allow it, and reopens the
    // panel without listening so that line is seen.
    if (!m_services.screenAllowed()) {
        m_services.askScreen();
        failLine(talk::screenUnavailable(m_services.screenInstruction()));
        open(false);
        return;
    }
    // Old shots are pruned by the current wall time before a new file name is taken.
    shots::prune(Clock::shared().wallMs());
    // Remembered so a failed capture reopens the panel only if it was showing.
    const bool wasVisible = isVisible();
    m_panel->orderOut();
    const QString file = shots::newFile();
    m_capturing = true;
    m_captureTimer = Clock::shared().after(kCaptureDelay, this, [this, file, listen, wasVisible] {
        const QPointer<ChatController> weak(this);
        // The capture may finish after the controller is gone, so it is reached weakly.
        m_services.capture->capture(file, [weak, file, listen, wasVisible](bool saved) {
            if (weak)
                weak->captured(file, saved, listen, wasVisible);
        });
    });
}

void ChatController::captured(const QString& file, bool saved, bool listen, bool wasVisible)
{
    m_capturing = false;
    // Both the service's success flag and the file's existence are required.
    if (saved && QFile::exists(file)) {
        shots::protect(file);
        m_state->setScreenshotImage(QImage(file));
        m_state->setScreenshot(file);
        open(listen);
    } else if (wasVisible) {
        open(false);
    }
}

void ChatController::setMonitoring(bool on)
{
    watchApplication(this, m_monitoring, on);
}

bool ChatController::eventFilter(QObject* watched, QEvent* event)
{
    // A key press reaches the filter once per widget on its way up; act on
    // the first (the focus widget, or the panel itself).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isKey()) {
        auto* w = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        // Acts only for the panel's window, and only for the focus widget, or any widget when
        // nothing has focus, or the panel itself.
        if (w->window() == m_panel.get() && (w == focus || !focus || w == m_panel.get()))
            return handleKey(*static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool ChatController::handleKey(const QKeyEvent& event)
{
    // Each Escape does one thing in order: take back a pending line, else stop listening, else
    // close.
    if (event.key() != Qt::Key_Escape || !isKey())
        return false;
    if (m_model.takeBack())
        return true;
    if (m_dictation->listening()) {
        m_dictation->stop(false);
        return true;
    }
    close();
    return true;
}

} // namespace halyard
