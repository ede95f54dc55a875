#pragma once

#include "connector/Records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace cleat {

// One action on the mesh, already checked for the keys its kind needs.
struct ActRequest {
    QString action; // start, stop, focus, kill, clear, answer, prompt
    QString agent;
    QString item;
    QString machine;
    QString cwd;
    QString kind;   // agent_kind of "start"
    QString text;   // prompt text; for "start" an optional first prompt
    qint64 option = 0;
    bool hasScreenshot = false;
};

// What the receipt will say.
struct ActOutcome {
    bool ok = false;
    QString text;
    std::optional<QString> agent;
};

// Where the agents come from. The server and the router only see this, so a
// source of real agents on this machine can sit beside the simulated mesh.
class MeshSource {
public:
    virtual ~MeshSource() = default;

    // Starts the source's own clock; onChange may be called from any thread
    // whenever view() would answer differently.
    virtual void start(std::function<void()> onChange) = 0;
    virtual void stop() = 0;

    virtual halyard::MeshView view() const = 0;
    // Changes the mesh at once; the outcome is reported later as a receipt.
    virtual ActOutcome act(const ActRequest& request) = 0;
    // The same for actions whose outcome only comes later (an agent of another
    // machine); done may be called on any thread. Sources of one machine answer at once.
    virtual void actLater(const ActRequest& request, std::function<void(const ActOutcome&)> done)
    {
        done(act(request));
    }
    // The agent's terminal text as lines, or nothing for an unknown agent.
    virtual std::optional<QStringList> terminal(const QString& agent) const = 0;
    // The transcript record shown by the peek, or nothing for an unknown agent.
    virtual std::optional<QJsonObject> peek(const QString& agent, int limit) const = 0;
    // The name of the other machine an agent runs on when this source shows
    // it but can't read its terminal or transcript; nothing otherwise.
    virtual std::optional<QString> machineOf(const QString& /*agent*/) const { return std::nullopt; }

    // A report from an agent program's hook (`cleat hook`), sent by this
    // user. Sources without agents of their own refuse it.
    virtual ActOutcome hook(const QByteArray&)
    {
        return {false, QStringLiteral("This connector plays a scenario and has no agents of its own."), std::nullopt};
    }
    // The tool rows when the source knows them, else nothing (the server's own list).
    virtual std::optional<QJsonArray> tools(bool /*refresh*/) { return std::nullopt; }
};

} // namespace cleat
