#pragma once

#include "base/Clock.h"
#include "connector/Records.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;

namespace halyard {

class AppModel;
class KindTile;
class StatusDot;

// Reads an agent's terminal: (agent id, lines, completion with the text).
using TerminalReader = std::function<void(const QString& agent, int lines, std::function<void(QString)> done)>;
// The connector client's api/read.
TerminalReader clientReader(AppModel& model);

// One agent in the Inbox: header, where it runs, its live terminal text and
// a message box with Stop and Focus. The terminal is read only while the
// detail is on screen.
class AgentDetail final : public QWidget {
    Q_OBJECT
public:
    AgentDetail(AppModel& model, const Agent& agent, TerminalReader reader, QWidget* parent = nullptr);
    ~AgentDetail() override;

    const Agent& agent() const { return m_agent; }
    QString transcript() const { return m_transcript; }
    bool isReading() const { return m_timer.isActive(); }
    QLineEdit* messageField() const { return m_message; }
    // Shows terminal text (a rebuilt detail keeps what the last one read).
    void setTranscript(const QString& text);
    // The same agent's newer record: updated in place, so the message being
    // typed keeps its focus and cursor while the agent works.
    void setAgent(const Agent& agent);

    std::function<void()> onClose;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void read();
    void send();
    void showAgent();

    AppModel& m_model;
    Agent m_agent;
    TerminalReader m_reader;
    QString m_transcript;
    QPlainTextEdit* m_terminal = nullptr;
    QLineEdit* m_message = nullptr;
    KindTile* m_tile = nullptr;
    StatusDot* m_dot = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_where = nullptr;
    QAbstractButton* m_stop = nullptr;
    Timer m_timer;
};

} // namespace halyard
