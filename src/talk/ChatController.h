#pragma once

// Owns the Talk panel beside the bar: its state, its dictation, Escape while
// it has the keyboard, "Point at it", and the two ways a text is sent
// (routed by the connector, or word for word to the addressed agent).

#include "base/Clock.h"
#include "connector/Records.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace halyard {

class AppModel;
class BarController;
class ChatState;
class ChatView;
class Dictation;
class KeyPanel;
class Recognizer;

namespace platform {
class AudioInput;
class ScreenCapture;
} // namespace platform

// The desktop as Talk uses it; tests replace any part (null: the real one).
struct TalkServices {
    platform::AudioInput* audio = nullptr;
    Recognizer* recognizer = nullptr;
    platform::ScreenCapture* capture = nullptr;
    // Whether the screen may be grabbed, and what to do when it may not.
    std::function<bool()> screenAllowed;
    std::function<void()> askScreen;
    // The one sentence that says how to allow grabbing the screen.
    std::function<QString()> screenInstruction;
};

class ChatController final : public QObject {
    Q_OBJECT
public:
    // Lets the panel leave the screen before the still is taken.
    static constexpr double kCaptureDelay = 0.15;

    explicit ChatController(AppModel& model, TalkServices services = {}, QObject* parent = nullptr);
    ~ChatController() override;

    ChatState& state() const { return *m_state; }
    Dictation& dictation() const { return *m_dictation; }
    KeyPanel* panel() const { return m_panel.get(); }
    // The view inside the panel (rebuilt on theme changes).
    ChatView* view() const;
    void setBar(BarController* bar);

    // Shows the panel with the keyboard in the field; a target starts an
    // empty field addressed to that agent, none keeps the current one.
    void open(bool listen, const std::optional<Agent>& target = std::nullopt);
    // Hides the panel, stops listening (nothing is sent) and forgets the
    // target; the text and the screenshot stay.
    void close();
    // The hot keys: closes when shown, else opens.
    void toggle(bool listen);
    void send(const QString& text);
    // "Point at it": the panel steps aside while the user drags over the
    // screen, and comes back with the picture attached.
    void captureScreen(bool listen);

    bool isVisible() const;
    // Visible and holding the keyboard.
    bool isKey() const;
    bool isCapturing() const { return m_capturing; }
    QRect frame() const;
    // Escape's work while the panel has the keyboard; true when consumed.
    bool handleKey(const QKeyEvent& event);
    bool isMonitoring() const { return m_monitoring; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setMonitoring(bool on);
    void traceLines();
    void failLine(const QString& text);
    void captured(const QString& file, bool saved, bool listen, bool wasVisible);

    AppModel& m_model;
    TalkServices m_services;
    std::unique_ptr<platform::AudioInput> m_ownAudio;
    std::unique_ptr<Recognizer> m_ownRecognizer;
    std::unique_ptr<platform::ScreenCapture> m_ownCapture;
    ChatState* m_state;
    Dictation* m_dictation;
    std::unique_ptr<KeyPanel> m_panel;
    QPointer<BarController> m_bar;
    bool m_monitoring = false;
    bool m_capturing = false;
    Timer m_captureTimer;
};

} // namespace halyard
