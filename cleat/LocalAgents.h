#pragma once

#include "Discovery.h"
#include "MeshSource.h"
#include "ScreenReading.h"

#include <QHash>
#include <QJsonArray>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cleat {

struct LocalOptions {
    QStringList tmuxSockets; // besides the user's own tmux folder
    int pollMs = 1000;
};

// This computer as the one machine of the mesh: the agent programs running
// here, found in tmux panes and among the processes, their status read from
// hooks and screens, and actions carried out on their panes.
class LocalAgents : public MeshSource {
public:
    explicit LocalAgents(LocalOptions options);
    ~LocalAgents() override;

    void start(std::function<void()> onChange) override;
    void stop() override;
    halyard::MeshView view() const override;
    ActOutcome act(const ActRequest& request) override;
    std::optional<QStringList> terminal(const QString& agent) const override;
    std::optional<QJsonObject> peek(const QString& agent, int limit) const override;
    ActOutcome hook(const QByteArray& body) override;
    std::optional<QJsonArray> tools(bool refresh) override;

    // One round of discovery now; the poll thread runs the same.
    void poll();

private:
    struct Tracked {
        FoundAgent found;
        halyard::Agent agent;
        QString screenKey;
        bool hooked = false;
        QString pendingPrompt; // typed at the first idle prompt of a started agent
    };

    void run();
    // Call with mu_ held; true when the view changed.
    bool merge(const QList<FoundAgent>& found, const QHash<QString, QStringList>& screens);
    bool applyScreen(Tracked& t, const ScreenReading& reading, qint64 now);
    void setStatus(Tracked& t, const QString& status, qint64 now);
    void removeItemsOf(const QString& agent, const QString& kind = {});
    void addItem(const QString& agent, const QString& kind, const QString& title, const std::optional<QString>& body,
                 const std::optional<QList<halyard::Option>>& options, qint64 now);
    Tracked* tracked(const QString& id);
    const Tracked* tracked(const QString& id) const;
    Tracked* agentForPid(qint64 pid);
    void changed();
    ActOutcome startAgent(const ActRequest& r);

    LocalOptions options_;
    uint uid_;
    QString hostName_;
    halyard::Machine machine_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool wake_ = false;
    qint64 seq_ = 1;
    QStringList order_;
    QHash<QString, Tracked> agents_;
    QList<halyard::Item> items_;
    qint64 itemSerial_ = 0;
    QHash<qint64, qint64> parents_; // pid → ppid at the last poll
    QHash<QString, QString> pendingPrompts_; // pane id → text
    std::optional<QJsonArray> tools_;

    std::mutex pollMu_; // one discovery round at a time
    ProcTable procs_;
    std::function<void()> onChange_;
    std::thread thread_;
};

} // namespace cleat
