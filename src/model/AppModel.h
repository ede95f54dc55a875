#pragma once

#include "connector/ConnectorClient.h"
#include "connector/LinkState.h"
#include "connector/Records.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace halyard {

// One line of the Talk conversation.
struct ChatEntry {
    enum class Role { Me, Cleat };
    enum class State { Undoable, Waiting, Ok, Failed, Answer };

    QUuid id;
    Role role = Role::Me;
    QString text;
    State state = State::Ok;
    std::optional<QUuid> pendingID;
    bool hasScreenshot = false;
    std::optional<QString> to; // agent name of a directly addressed line

    bool operator==(const ChatEntry&) const = default;
};

// An action waiting out its two-second undo window.
struct Pending {
    QUuid id;
    QString label;
    double deadline = 0; // Clock::now() seconds
    std::optional<QString> hides; // Item.id left out of the inbox meanwhile
    std::function<void()> run;
    std::function<void()> undone;
};

// The one observable application state, and the actions that change it.
// Main thread only.
class AppModel : public QObject {
    Q_OBJECT
public:
    static constexpr double kUndoSeconds = 2.0;
    static constexpr int kMaxReceipts = 40;
    static constexpr int kMaxChat = 60;

    // Takes a client to use (not owned), or creates its own when null.
    explicit AppModel(ConnectorClient* client = nullptr, QObject* parent = nullptr);
    ~AppModel() override;

    ConnectorClient* client() const { return m_client; }
    // Re-reads the connector's address; when it moved, the model's own client
    // is replaced by one for the new address (not yet started). True when
    // the client was replaced; a client given by the caller is kept.
    bool followAddress();

    // --- Published fields ---
    const std::optional<MeshView>& view() const { return m_view; }
    LinkState linkState() const { return m_link; }
    const QList<Pending>& pending() const { return m_pending; }
    const QList<Receipt>& receipts() const { return m_receipts; }
    const std::optional<QString>& notice() const { return m_notice; }
    const QList<ChatEntry>& chat() const { return m_chat; }
    const std::optional<QString>& confirmation() const { return m_confirmation; }

    // --- Derived values ---
    QList<Agent> agents() const;  // every agent, by name (localized, numeric, case-insensitive)
    QList<Item> inbox() const;    // items minus hidden ones; questions first, then newest
    int questionCount() const;
    // Items waiting for the user: the one count the tray badge, the bar's
    // Inbox ring and the menus show.
    int waitingCount() const { return int(inbox().size()); }
    QString overallStatus() const; // "blocked", "working", "done" or "idle"
    std::optional<Agent> agent(const QString& id) const;
    std::optional<Machine> machine(const QString& id) const;

    // --- Actions ---
    void startAgent(const QString& machine, const QString& cwd, const QString& kind);
    void stopAgent(const Agent& agent);
    void focusAgent(const Agent& agent);
    void closeAgent(const Agent& agent);
    void clearItem(const Item& item);
    void answer(const Item& item, qint64 n, bool immediately = false);
    void act(const QJsonObject& body, std::function<void(const Receipt&)> onReceipt = {});
    void sendChat(const QString& text, const std::optional<QString>& screenshot = std::nullopt);

    // --- Undo window ---
    QUuid schedule(const QString& label, const std::optional<QString>& hides, std::function<void()> run,
                   std::function<void()> undone = {});
    bool takeBack();

    // --- Messages ---
    void showNotice(const QString& text);
    void showConfirmation(const QString& text, double seconds);
    void clearConfirmation();

    // --- Chat lines added by Talk for directly addressed texts ---
    void appendChat(const ChatEntry& entry);
    void updateChat(const QUuid& id, const std::function<void(ChatEntry&)>& change);

    // --- Inputs from the client (public so tests can drive the model) ---
    void applyView(const MeshView& view);
    void applyReceipt(const Receipt& receipt);
    void applyLink(LinkState state);

    // Set by the application: inbox items not in the previous snapshot,
    // reported before the snapshot is published.
    std::function<void(const QList<Item>&)> onNewItems;

    // Act requests still waiting for their receipt (for tests and diagnostics).
    int waitingActs() const;
    // Routed Talk texts still waiting for their receipt.
    int waitingRoutes() const;

signals:
    void viewChanged();
    void linkStateChanged();
    void pendingChanged();
    void receiptsChanged();
    void noticeChanged();
    void chatChanged();
    void confirmationChanged();

private:
    QList<Agent> sortAgents() const;
    void adoptClient(ConnectorClient* client);
    // Settles a routed Talk line with its receipt.
    void finishRoute(const QUuid& key, const Receipt& receipt);

    struct Private;
    std::unique_ptr<Private> d;
    ConnectorClient* m_client = nullptr;
    std::optional<MeshView> m_view;
    LinkState m_link = LinkState::Connecting;
    QList<Pending> m_pending;
    QList<Receipt> m_receipts;
    std::optional<QString> m_notice;
    QList<ChatEntry> m_chat;
    std::optional<QString> m_confirmation;
};

} // namespace halyard
