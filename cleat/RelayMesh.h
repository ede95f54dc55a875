#pragma once

#include "MeshFiles.h"
#include "MeshSource.h"
#include "RelayLink.h"
#include "RelayMemory.h"
#include "RelaySeal.h"

#include <QHash>
#include <QMap>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace cleat {

struct RelayMeshOptions {
    int keepAliveSecs = 10;  // a vanished machine shows offline after about 1.5 times this
    int actTimeoutSecs = 120; // an act's deadline: past it no machine carries it out
};

// This machine's own source joined to the mesh through the relay. Each
// connector publishes its machine's state (retained, with its seq) and a
// presence whose last will marks it offline; acts on another machine's agents
// travel to it as requests and come back as receipts. Everything on the relay
// is sealed with the mesh key; topics carry only the mesh login and machine ids:
//   cleat/USER/s/MACHINE  state      cleat/USER/p/MACHINE  presence
//   cleat/USER/q/MACHINE  requests   cleat/USER/r/MACHINE  receipts
// Requests are sent again after every reconnect until their receipt comes;
// each carries a deadline, past which no machine carries it out, and the
// receiver carries out each request id once (remembered on disk until the
// deadline) and repeats its receipt. States are ordered by the sender's run
// number, counted on disk, and its seq within that run.
class RelayMesh : public MeshSource {
public:
    RelayMesh(std::unique_ptr<MeshSource> local, MeshConfig mesh, RelayMeshOptions options = {});
    ~RelayMesh() override;

    // Checks the relay address and credentials; false with one line when unusable.
    bool prepare(QString* error);

    void start(std::function<void()> onChange) override;
    void stop() override;
    halyard::MeshView view() const override;
    ActOutcome act(const ActRequest& request) override;
    void actLater(const ActRequest& request, std::function<void(const ActOutcome&)> done) override;
    std::optional<QStringList> terminal(const QString& agent) const override;
    std::optional<QJsonObject> peek(const QString& agent, int limit) const override;
    std::optional<QString> machineOf(const QString& agent) const override;
    ActOutcome hook(const QByteArray& body) override;
    std::optional<QJsonArray> tools(bool refresh) override;

private:
    struct Remote {
        std::optional<halyard::MachineState> state;
        qint64 boot = 0;    // the newest run seen
        qint64 seq = -1;    // the newest seq taken in that run
        bool online = false;
    };
    struct Pending {
        QString target;
        QString topic;
        QByteArray payload;
        std::function<void(const ActOutcome&)> done;
        std::chrono::steady_clock::time_point deadline;
    };

    QString topic(char kind, const QString& machine) const;
    // The message as sent: its JSON with this machine's public key, signed, then sealed.
    QByteArray withKey(const QJsonObject& o) const;
    QByteArray sealJson(const QString& topic, const QByteArray& json) const;
    QByteArray sealed(const QString& topic, const QJsonObject& o) const;
    // True when the message is signed by the key the roster holds for from
    // (a machine seen for the first time is added with the key it signs with).
    bool signedBy(const QString& topic, const QString& from, const QJsonObject& o, const QByteArray& json,
                  const QByteArray& signature);
    void onLink(bool up, const QString& error);
    void onMessage(const QString& topic, const QByteArray& payload);
    void takeState(const QString& from, const QJsonObject& o);
    void takePresence(const QString& from, const QJsonObject& o);
    void takeAct(const QString& from, const QJsonObject& o);
    void takeReceipt(const QString& from, const QJsonObject& o);
    // The run number a state or presence carries, or nothing (with one line) when it is older than one seen.
    std::optional<qint64> bootOf(const QString& from, const QJsonObject& o, const char* what);
    QJsonObject presence(bool online) const;
    void refuse(const QString& why) const;
    void run();
    void changed();
    // The machine that holds what the request acts on; empty: this one.
    QString targetOf(const ActRequest& r) const;
    // This machine's part of the local view, under its mesh id.
    std::optional<halyard::MachineState> ownState() const;
    std::optional<halyard::MachineState> ownState(const halyard::MeshView& local) const;

    std::unique_ptr<MeshSource> local_;
    MeshConfig mesh_;
    RelayMeshOptions options_;
    RelayAddress address_;
    QString base_;
    RelayMemory memory_;
    std::optional<SigningKey> signer_;
    QByteArray publicKey_;
    struct Member {
        QByteArray key;
        VerifyKey verifier;
    };
    QHash<QString, Member> roster_; // with mu_
    QList<RosterEntry> rosterFile_;  // with mu_
    qint64 boot_ = 0;
    std::unique_ptr<RelayLink> link_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool dirty_ = false;
    bool up_ = false;
    std::optional<QString> error_;
    std::chrono::steady_clock::time_point since_; // of the first attempt to connect
    QString localMe_;
    QMap<QString, Remote> remotes_;
    QHash<QString, Pending> pending_;
    QByteArray lastPublished_;
    qint64 requests_ = 0;
    std::function<void()> onChange_;
    std::thread thread_;
    mutable std::mutex logMu_;
    mutable std::chrono::steady_clock::time_point lastRefusal_{};
    mutable double refusalBudget_ = 20;
};

} // namespace cleat
