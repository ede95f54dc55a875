/*
 * Runs the setup as a chain of asynchronous connector commands, each continuation starting the
 * next. The chain stops and backs up any existing mesh, runs the mode's init or join commands,
 * stops a local relay that is no longer needed, installs the connector service, then waits for it
 * to reach the relay. Field setters emit `changed` only on a real change. Failures go to `fail`,
 * which uses the run's flags (`m_hadRelay`, `m_uninstalled`, `m_relayStopped`, `m_backup`) to undo
 * what this run did; a mesh that never reaches its relay goes through `undoNewMesh` first.
 */
#include "SetupFlow.h"

#include "CommandRunner.h"
#include "ConnectorServices.h"
#include "MeshBackup.h"
#include "RelayReach.h"
#include "SetupText.h"
#include "connector/ConnectorClient.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>

namespace halyard {

namespace {
const QString kLocalRelay = QStringLiteral("http://127.0.0.1:7718");
}

SetupFlow::SetupFlow(const SetupPreset& preset, Environment env, std::function<void()> onDone, QObject* parent)
    : QObject(parent),
      m_env(std::move(env)),
      m_onDone(std::move(onDone)),
      m_mode(preset.mode),
      m_replacing(preset.replacing),
      m_name(setup::defaultName())
{
    // Without an injected runner the shared one is used, so `command` can dereference it without a
    // check.
    if (!m_env.runner)
        m_env.runner = &CleatCommandRunner::shared();
}

bool SetupFlow::canSubmit() const { return setup::canSubmit(m_mode, m_relay, m_code, m_busy); }

template <typename T>
static bool assign(T& field, const T& value)
{
    // Returns whether the value changed, so setters emit `changed` only then; setting the same
    // text twice emits once.
    if (field == value)
        return false;
    field = value;
    return true;
}

void SetupFlow::setMode(Mode mode)
{
    if (assign(m_mode, mode))
        emit changed();
}
void SetupFlow::setRelay(const QString& relay)
{
    if (assign(m_relay, relay))
        emit changed();
}
void SetupFlow::setToken(const QString& token)
{
    if (assign(m_token, token))
        emit changed();
}
void SetupFlow::setCode(const QString& code)
{
    if (assign(m_code, code))
        emit changed();
}
void SetupFlow::setName(const QString& name)
{
    if (assign(m_name, name))
        emit changed();
}
void SetupFlow::setStep(const QString& step)
{
    if (assign(m_step, step))
        emit changed();
}
void SetupFlow::setBusy(bool busy)
{
    if (assign(m_busy, busy))
        emit changed();
}
void SetupFlow::setError(const std::optional<QString>& error)
{
    if (assign(m_error, error))
        emit changed();
}

QString SetupFlow::home() const { return m_env.home.isEmpty() ? ConnectorClient::homeDir() : m_env.home; }

bool SetupFlow::meshExists() const { return QFile::exists(home() + QStringLiteral("/mesh.json")); }

bool SetupFlow::relayInstalled() const
{
    return m_env.relayInstalled ? m_env.relayInstalled() : services::relayInstalled();
}

void SetupFlow::command(const QStringList& args, bool ignoreFailure, Next next, const QMap<QString, QString>& env)
{
    // The runner may call back after this object is gone, so the callback checks a guarded pointer
    // first.
    const QPointer<SetupFlow> self(this);
    m_env.runner->run(args, env, [self, ignoreFailure, next = std::move(next)](bool ok, const QString& output) {
        if (!self)
            return;
        // With `ignoreFailure` the chain carries on even after a failed command, and its output is
        // dropped.
        if (!ok && !ignoreFailure)
            self->fail(output);
        else
            next();
    });
}

void SetupFlow::submit()
{
    if (!canSubmit())
        return;
    // Caught before anything is stopped or moved.
    if (const auto problem = setup::inputProblem(m_mode, m_relay, m_code, m_name)) {
        setError(problem);
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    // Recorded before anything changes, so `finishRelay` and the undo paths know whether a relay
    // was installed at the start.
    m_hadRelay = relayInstalled();
    m_uninstalled = false;
    m_relayStopped = false;
    // A second press after a failure must not act on the first run's backup or flags.
    m_backup.reset();
    // With no mesh there is nothing to stop or back up, so the flags stay false and `fail` only
    // shows the message.
    if (!meshExists()) {
        modeCommands();
        return;
    }
    setStep(QStringLiteral("Stopping the current connection…"));
    // A failed uninstall still goes on to the backup; only a failed backup stops the run.
    command({QStringLiteral("service"), QStringLiteral("uninstall")}, true, [this] {
        m_uninstalled = true;
        QString why;
        m_backup = meshbackup::backUp(home(), QDateTime::fromMSecsSinceEpoch(Clock::shared().wallMs()), &why);
        if (!m_backup)
            fail(why);
        else
            modeCommands();
    });
}

void SetupFlow::modeCommands()
{
    const QString name = m_name; // as typed
    switch (m_mode) {
    case Mode::Relay: {
        QMap<QString, QString> env;
        // The token reaches the command through its environment, and only when one was entered.
        if (!m_token.isEmpty())
            env.insert(QStringLiteral("CLEAT_TOKEN"), m_token);
        setStep(QStringLiteral("Creating your mesh…"));
        command({QStringLiteral("init"), QStringLiteral("--relay"), setup::trimBlanks(m_relay), QStringLiteral("--name"),
                 name},
                false, [this] { finishRelay(); }, env);
        break;
    }
    case Mode::Local:
        setStep(QStringLiteral("Starting a local relay…"));
        command({QStringLiteral("service"), QStringLiteral("install-relay")}, false, [this, name] {
            m_wait = Clock::shared().after(kRelayStartSeconds, this, [this, name] {
                setStep(QStringLiteral("Creating your mesh…"));
                command({QStringLiteral("init"), QStringLiteral("--relay"), kLocalRelay, QStringLiteral("--name"), name},
                        false, [this] {
                            // Without Tailscale the relay simply stays unshared.
                            setStep(QStringLiteral("Sharing it on your tailnet…"));
                            command({QStringLiteral("share")}, true, [this] { finishRelay(); });
                        });
            });
        });
        break;
    case Mode::Join:
        setStep(QStringLiteral("Exchanging keys…"));
        command({QStringLiteral("join"), m_code.trimmed(), QStringLiteral("--name"), name}, false,
                [this] { finishRelay(); });
        break;
    }
}

void SetupFlow::finishRelay()
{
    // A relay left over from before is stopped only when this run replaced a mesh and the new mode
    // doesn't use the local relay; `m_relayStopped` then lets the undo path reinstall it.
    if (m_backup && m_hadRelay && m_mode != Mode::Local) {
        setStep(QStringLiteral("Stopping the relay on this computer…"));
        command({QStringLiteral("service"), QStringLiteral("uninstall-relay")}, true, [this] {
            m_relayStopped = true;
            startConnector();
        });
        return;
    }
    startConnector();
}

void SetupFlow::startConnector()
{
    setStep(QStringLiteral("Starting the connector…"));
    command({QStringLiteral("service"), QStringLiteral("install")}, false, [this] { reachRelay(); });
}

void SetupFlow::reachRelay()
{
    // Set up means connected: a mesh whose relay never answers is undone.
    setStep(QStringLiteral("Reaching the relay…"));
    const QPointer<SetupFlow> self(this);
    // `done` may run after this object is gone, hence the guarded pointer; `m_onDone` may delete
    // it too, so busy is cleared only if it survives.
    auto done = [self](std::optional<QString> problem) {
        if (!self)
            return;
        if (problem) {
            self->undoNewMesh(*problem);
            return;
        }
        if (self->m_onDone)
            self->m_onDone(); // may drop this view
        if (self)
            self->setBusy(false);
    };
    // An unreadable mesh.json gives an empty id, so any snapshot is accepted.
    const QString machine = setup::machineOf(home() + QStringLiteral("/mesh.json"));
    if (m_env.reachRelay)
        m_env.reachRelay(this, machine, std::move(done));
    else
        new RelayReach(machine, std::move(done), this); // gone once it has answered
}

void SetupFlow::undoNewMesh(const QString& why)
{
    setStep(QStringLiteral("Undoing the set-up…"));
    // With a backup, `fail` restores the previous mesh once this discards the new one, so the
    // message can promise that.
    const QString message = why + (m_backup ? QStringLiteral(" The previous connection is back.")
                                            : QStringLiteral(" Nothing was set up."));
    command({QStringLiteral("service"), QStringLiteral("uninstall")}, true, [this, message] {
        meshbackup::discardMesh(home());
        auto rest = [this, message] { fail(message); };
        // Puts the relay back the way the run found it: reinstall one this run stopped, or remove
        // one a Local run installed where none was before.
        if (m_relayStopped)
            command({QStringLiteral("service"), QStringLiteral("install-relay")}, true, rest);
        else if (m_mode == Mode::Local && !m_hadRelay && relayInstalled())
            command({QStringLiteral("service"), QStringLiteral("uninstall-relay")}, true, rest);
        else
            rest();
    });
}

void SetupFlow::fail(const QString& message)
{
    const QString home = this->home();
    // A creation stopped half-way leaves no half of a mesh behind.
    meshbackup::dropOrphanRoster(home);
    auto show = [this, message] {
        setError(message.isEmpty() ? QStringLiteral("The connector failed without saying why.") : message);
        setBusy(false);
    };
    const bool newMeshMade = meshExists();
    // A backup was taken but no mesh is now in the home (creation failed, or `undoNewMesh`
    // discarded it), so the backup moves back and its service is reinstalled.
    if (m_backup && !newMeshMade) {
        auto restore = [this, home, show] {
            meshbackup::restore(home, *m_backup);
            command({QStringLiteral("service"), QStringLiteral("install")}, true, show);
        };
        // A relay this Local run installed, where none was before, is removed before the old mesh
        // returns.
        if (m_mode == Mode::Local && !m_hadRelay && relayInstalled())
            command({QStringLiteral("service"), QStringLiteral("uninstall-relay")}, true, restore);
        else
            restore();
        return;
    }
    if (m_uninstalled && !m_backup && newMeshMade) {
        // The old mesh never moved (its backup failed): bring its service back.
        command({QStringLiteral("service"), QStringLiteral("install")}, true, show);
        return;
    }
    // Any other combination only shows the message, for example a failure before any mesh existed.
    show();
}

} // namespace halyard
