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
// `halyard` executable (build tree) or ../libexec/halyard/cleat (installed).
std::optional<QString> cleatExecutable();

// The message of a failed command: trimmed output without "cleat: ".
QString commandFailureMessage(const QString& output);

// Runs the real `cleat` as a child process, asynchronously, draining its
// merged output while it runs.
class CleatCommandRunner final : public QObject, public CommandRunner {
    Q_OBJECT
public:
    // program: an explicit executable; empty looks it up on every run.
    explicit CleatCommandRunner(const QString& program = {}, QObject* parent = nullptr);
    using CommandRunner::run;
    void run(const QStringList& args, const Env& env, Done done) override;

    static CleatCommandRunner& shared();

private:
    QString m_program;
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

private:
    QList<std::function<void()>> m_pending;
};

} // namespace halyard
