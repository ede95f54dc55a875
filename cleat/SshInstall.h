#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace cleat {

// Installs this connector on another machine through the user's own ssh:
// copies the program over the connection, runs its `join` with an
// invitation, then `service install`. Runs in the background; its output is
// read as it comes.
class SshInstalls {
public:
    struct Options {
        QString ssh = QStringLiteral("ssh");         // looked up on PATH
        QString connector;                            // the program to copy; empty: this one
        int connectTimeoutSeconds = 10;
        std::chrono::milliseconds limit{5 * 60 * 1000}; // the whole run
    };
    // Options from the environment: CLEAT_SSH_LIMIT_MS shortens the limit.
    static Options fromEnvironment();

    explicit SshInstalls(Options options = fromEnvironment());
    ~SshInstalls(); // stops every run still going
    // Stops every run and takes no more; waiting callers get their answer.
    void stop();
    SshInstalls(const SshInstalls&) = delete;
    SshInstalls& operator=(const SshInstalls&) = delete;

    struct Look {
        QString output;
        QString error;
        bool done = false;
    };

    // Starts a run for `host` with `invitation` (already checked); the job's
    // id, or a one-line refusal in *why.
    std::optional<QString> start(const QString& host, const QString& invitation, QString* why);
    std::optional<Look> look(const QString& job) const;
    // Blocks until the job ends.
    Look wait(const QString& job) const;

    // The ssh command line and the script run on the other machine.
    QStringList sshArguments(const QString& host, const QString& invitation) const;
    static QString remoteScript(const QString& invitation);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace cleat
