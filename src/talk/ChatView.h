#pragma once

// The content of the Talk panel: header, conversation, attached screenshot,
// where the text will go, the dictation's error, the target chip and the
// input row. It reads the model, the dictation and the Talk state, and
// calls back for everything it does besides editing the state.

#include "style/Animation.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace halyard {

class AppModel;
class ChatField;
class ChatLineView;
class ChatState;
class Dictation;
class Thumbnail;

struct ChatActions {
    std::function<void()> close;
    std::function<void(const QString&)> send;
    std::function<void()> capture; // "Point at it" from inside Talk: no listening after
};

class ChatView final : public QWidget {
    Q_OBJECT
public:
    ChatView(AppModel& model, Dictation& dictation, ChatState& state, ChatActions actions, QWidget* parent = nullptr);
    ~ChatView() override;

    // --- What tests and the render read ---
    ChatField* field() const { return m_field; }
    QLabel* statusLine() const { return m_status; }
    QLabel* errorLine() const { return m_error; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* screenshotRow() const { return m_shotRow; }
    Thumbnail* thumbnail() const { return m_thumb; }
    QWidget* targetChip() const { return m_chip; }
    QAbstractButton* sendButton() const { return m_sendButton; }
    // The microphone shown now ("Speak").
    QAbstractButton* micButton() const;
    QList<ChatLineView*> lines() const { return m_lines; }
    // Lays out now and shows the newest line (the render, which never waits).
    void showEnd();
    // The field holds the keyboard.
    bool focused() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    QWidget* buildHeader();
    QWidget* buildShotRow();
    QWidget* buildInputRow();
    void syncLines();
    void syncEmpty();
    void syncStatus();
    void syncShot();
    void syncTarget();
    void syncError();
    void syncSend();
    void syncMic();
    void scrollToEnd(bool animated);

    AppModel& m_model;
    Dictation& m_dictation;
    ChatState& m_state;
    ChatActions m_actions;

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyBody = nullptr;
    QList<ChatLineView*> m_lines;
    QWidget* m_shotRow = nullptr;
    Thumbnail* m_thumb = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_chipRow = nullptr;
    QWidget* m_chip = nullptr;
    ChatField* m_field = nullptr;
    QAbstractButton* m_mic = nullptr;
    QAbstractButton* m_micListening = nullptr;
    QAbstractButton* m_sendButton = nullptr;
    Animation m_scrollAnim;
    bool m_scrolledOnce = false;
    bool m_syncingText = false;
};

} // namespace halyard
