#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace halyard {

// Runs the connector's command line. `done` is called once, on the caller's
// thread, with the trimmed output on success, or the failure's message (the
// connector's own "cleat: " prefixes removed) when it failed.
class CommandRunner {
public:
    using Done = std::function<void(bool ok, QString output)>;
    using Env = QMap<QString, QString>;

    virtual ~CommandRunner() = default;

    // env: variables added to (or replacing those of) our own environment.
    virtual void run(const QStringList& args, const Env& env, Done done) = 0;
    void run(const QStringList& args, Done done) { run(args, Env{}, std::move(done)); }
};

// The connector executable among the application's files: next to the
// `halyard` executable (build tree) or ../libexec/halyard/cleat (installed),
// symbolic links resolved. Looked up afresh on every use; none is a normal answer.
std::optional<QString> cleatExecutable();
// The same lookup from another program folder (tests).
std::optional<QString> cleatExecutableIn(const QString& programDir);

// What a run says when the executable is absent.
QString missingCleatMessage();

// The message of a failed command: trimmed output without "cleat: ".
QString commandFailureMessage(const QString& output);

class Signing;

// Runs the real `cleat` as a child process, asynchronously, draining its
// merged output while it runs. Every run checks the executable's signature
// first; a refused or missing program starts no process. A command still
// running after its limit is killed and fails with a sentence.
class CleatCommandRunner final : public QObject, public CommandRunner {
    Q_OBJECT
public:
    static constexpr double kDefaultLimitSeconds = 90;

    // program: an explicit executable; empty looks it up on every run.
    // signing: the check to pass; nullptr takes the key built into halyard.
    explicit CleatCommandRunner(const QString& program = {}, const Signing* signing = nullptr,
                                QObject* parent = nullptr);
    using CommandRunner::run;
    void run(const QStringList& args, const Env& env, Done done) override;

    void setLimitSeconds(double seconds) { m_limit = seconds; }
    static CleatCommandRunner& shared();

private:
    QString m_program;
    const Signing* m_signing;
    double m_limit = kDefaultLimitSeconds;
};

// Records every command and answers from a script (tests).
class FakeCommandRunner final : public CommandRunner {
public:
    struct Answer {
        bool ok = true;
        QString output;
    };
    using CommandRunner::run;
    void run(const QStringList& args, const Env& env, Done done) override;

    // Next answer for a command line joined with spaces; default: ok, empty.
    QMap<QString, QList<Answer>> answers;
    // When true, `done` waits until finishPending() is called.
    bool deferred = false;
    void finishPending();

    QList<QStringList> commands;
    QList<Env> environments;
    // Called with each command before its answer is chosen: a script may
    // change files as the real command would, or the answers themselves.
    std::function<void(const QStringList& args)> onRun;

private:
    QList<std::function<void()>> m_pending;
};

} // namespace halyard
