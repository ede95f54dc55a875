#pragma once

#include "SetupPreset.h"
#include "base/Clock.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace halyard {

class CommandRunner;

// The setup window's state and its run: the connector commands that create or
// join a mesh, each step's text, and the rollback that brings the previous
// mesh back when the new one was not made. Lives as long as the window's
// content; every field change emits `changed`.
class SetupFlow final : public QObject {
    Q_OBJECT
public:
    using Mode = SetupPreset::Mode;
    static constexpr double kRelayStartSeconds = 1.2;

    struct Environment {
        CommandRunner* runner = nullptr;
        // The connector home; empty takes ConnectorClient::homeDir().
        QString home;
        // Whether the relay service is installed; empty reads the service files.
        std::function<bool()> relayInstalled;
        // Waits until the connector just started has reached the relay of the
        // new mesh (this computer's id in it given), then calls back with
        // none, or why not. Empty: asks the connector (RelayReach).
        using ReachDone = std::function<void(std::optional<QString> problem)>;
        std::function<void(QObject* owner, const QString& machine, ReachDone done)> reachRelay;
    };

    SetupFlow(const SetupPreset& preset, Environment env, std::function<void()> onDone, QObject* parent = nullptr);

    Mode mode() const { return m_mode; }
    bool replacing() const { return m_replacing; }
    QString relay() const { return m_relay; }
    QString token() const { return m_token; }
    QString code() const { return m_code; }
    QString name() const { return m_name; }
    bool busy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }
    QString step() const { return m_step; }
    bool canSubmit() const;

    void setMode(Mode mode);
    void setRelay(const QString& relay);
    void setToken(const QString& token);
    void setCode(const QString& code);
    void setName(const QString& name);

    // The button: starts a run unless one is going or the fields forbid it.
    void submit();

signals:
    void changed();

private:
    using Next = std::function<void()>;
    // Runs a command; failure goes to the failure path unless `ignoreFailure`.
    void command(const QStringList& args, bool ignoreFailure, Next next, const QMap<QString, QString>& env = {});
    void modeCommands();
    void finishRelay();
    void startConnector();
    void reachRelay();
    // The new mesh never reached its relay: its connector and files go, and
    // the relay this run stopped comes back, before the failure path.
    void undoNewMesh(const QString& why);
    void fail(const QString& message);
    QString home() const;
    void setStep(const QString& step);
    void setBusy(bool busy);
    void setError(const std::optional<QString>& error);
    bool meshExists() const;
    bool relayInstalled() const;

    Environment m_env;
    std::function<void()> m_onDone;
    Mode m_mode;
    bool m_replacing;
    QString m_relay, m_token, m_code, m_name;
    bool m_busy = false;
    std::optional<QString> m_error;
    QString m_step;

    // One run's facts.
    bool m_hadRelay = false;
    bool m_uninstalled = false;
    bool m_relayStopped = false;
    std::optional<QString> m_backup;
    Timer m_wait;
};

} // namespace halyard
