#pragma once

#include "base/Clock.h"
#include "connector/Records.h"
#include "peek/PeekLogic.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace halyard {

class AppModel;
class MessageField;
class PeekLoader;
class RoundButton;
class SymbolLine;

// One agent looked into: header, the transcript its loader keeps fresh with
// subagents and the working state, and a composer that messages the agent
// through the model's undo window. The content of the hover panel and of
// every popped-out peek window.
class PeekView final : public QWidget {
    Q_OBJECT
public:
    PeekView(AppModel& model, PeekLoader& loader, const QString& agentID, bool popped, std::function<void()> onPop,
             std::function<void(const QString& agentID)> onTalk, QWidget* parent = nullptr);
    ~PeekView() override;

    QString agentID() const { return m_agentID; }
    bool popped() const { return m_popped; }
    const QList<peek::Outgoing>& outgoing() const { return m_outgoing; }
    const std::optional<QString>& sendError() const { return m_sendError; }
    bool atBottom() const { return m_atBottom; }
    // The field's text (empty while the agent is read-only or gone).
    QString message() const;
    void setMessage(const QString& text);
    // Enter in the field, or the send button.
    void send();
    // "Load earlier".
    void loadEarlier();
    // Shows the end of the transcript now (rendering, first show).
    void scrollToEnd();

    // For tests and the benchmark: the row of a message, by identity.
    QWidget* messageRow(const QString& identity) const { return m_rows.value(identity); }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The status text in place of a transcript ("Reading…"), or empty.
    QString placeholderText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildChrome();
    void syncAgent();
    void rebuildHeader();
    void rebuildComposer();
    void rebuildInfo();
    void rebuildTranscript();
    void dataChanged();
    void refused(const QUuid& id, const Receipt& receipt, const QString& text);
    void dropOutgoing(const QUuid& id, bool cancelCleanup = true);
    void setSendError(const std::optional<QString>& error);
    void updateSendButton();
    void tickSubagents();
    enum class Scroll { None, Bottom, KeepTop };
    void scrollLater(Scroll how, const QString& identity = {});
    void applyScroll();
    void layoutNow();
    void revealEarlier();

    AppModel& m_model;
    PeekLoader& m_loader;
    QString m_agentID;
    bool m_popped;
    std::function<void()> m_onPop;
    std::function<void(const QString&)> m_onTalk;

    std::optional<Agent> m_agent;
    bool m_atBottom = true;
    std::optional<QString> m_keepTop;
    QList<peek::Outgoing> m_outgoing;
    QHash<QUuid, std::shared_ptr<Timer>> m_cleanups;
    std::optional<QString> m_sendError;
    QString m_message; // the field's text while the composer is rebuilt

    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_header;
    QWidget* m_divider = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPointer<QWidget> m_composer;
    QPointer<QWidget> m_infoLine;
    QPointer<MessageField> m_field;
    QPointer<RoundButton> m_sendButton;
    QHash<QString, QWidget*> m_rows; // message rows by identity, reused across answers
    QList<QWidget*> m_tail;          // every other row, rebuilt with each change
    QList<QPair<SymbolLine*, qint64>> m_ages; // subagent age lines and their start
    QPointer<QLabel> m_placeholder;
    Timer m_ageTimer;
    Scroll m_scrollWanted = Scroll::None;
    QString m_scrollIdentity;
    bool m_settingScroll = false;
    // Message rows exist from m_firstBuilt on; older ones are built as the
    // user scrolls up to them.
    int m_messageCount = 0;
    int m_firstBuilt = 0;
    QString m_oldestBuilt;
    std::optional<int> m_revealFrom;
    bool m_firstShow = true;
};

} // namespace halyard
