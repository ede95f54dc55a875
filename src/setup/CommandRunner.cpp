/*
 * Finds the cleat executable and runs it. CleatCommandRunner resolves the program, checks its
 * signature and starts a QProcess that collects merged output. It reports through one finish
 * lambda, guarded by a shared State, so only the first of a normal exit, a failed start or the
 * time limit calls done. FakeCommandRunner records each command and answers from a script, either
 * at once or when finishPending is called.
 */
#include "CommandRunner.h"

#include "Signing.h"
#include "base/Clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace halyard {

std::optional<QString> cleatExecutableIn(const QString& programDir)
{
    // The build-tree location is tried first, then the installed one; the first executable file is
    // returned as its canonical path.
    for (const QString& candidate :
         {programDir + QStringLiteral("/cleat"), programDir + QStringLiteral("/../libexec/halyard/cleat")}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return std::nullopt;
}

std::optional<QString> cleatExecutable() { return cleatExecutableIn(QCoreApplication::applicationDirPath()); }

QString missingCleatMessage() { return QStringLiteral("The cleat binary is missing from the app."); }

QString commandFailureMessage(const QString& output)
{
    QString text = output;
    // Removes every "cleat: " anywhere in the text, not only at line starts.
    text.remove(QStringLiteral("cleat: "));
    return text.trimmed();
}

CleatCommandRunner::CleatCommandRunner(const QString& program, const Signing* signing, QObject* parent)
    : QObject(parent), m_program(program), m_signing(signing ? signing : &Signing::builtIn())
{
}

CleatCommandRunner& CleatCommandRunner::shared()
{
    // Created on first use and never deleted, so it lives until the process exits.
    static CleatCommandRunner* runner = new CleatCommandRunner;
    return *runner;
}

void CleatCommandRunner::run(const QStringList& args, const Env& env, Done done)
{
    std::optional<QString> program = cleatExecutable();
    // An explicit program replaces the lookup. If that path isn't an executable file, the result
    // is nullopt and the run fails with the missing-binary message; there is no fallback to the
    // lookup.
    if (!m_program.isEmpty()) {
        const QFileInfo info(m_program);
        program = info.isFile() && info.isExecutable() ? std::optional<QString>(info.canonicalFilePath()) : std::nullopt;
    }
    if (!program) {
        done(false, missingCleatMessage());
        return;
    }
    if (const auto refused = m_signing->check(*program)) {
        done(false, refused->errorDescription);
        return;
    }

    // Parented to the runner; finish releases it with deleteLater.
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // An empty env leaves the child with the inherited environment. Otherwise the system
    // environment is copied and each entry is added or overrides.
    if (!env.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        process->setProcessEnvironment(environment);
    }

    // Shared by the signal lambdas through a shared_ptr, so the state outlives this call for as
    // long as any connection holds it.
    struct State {
        QByteArray output;
        Done done;
        Timer limit;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    auto finish = [state, process](bool ok, const QString& text) {
        // Killing at the limit also produces a finished signal; this flag drops that second report
        // so done runs only once.
        if (state->finished)
            return;
        state->finished = true;
        // On a normal finish this stops the pending limit timer.
        state->limit.cancel();
        process->deleteLater();
        state->done(ok, text);
    };

    // Drained while running so a chatty command never fills the pipe.
    connect(process, &QProcess::readyRead, process, [state, process] { state->output += process->readAll(); });
    connect(process, &QProcess::finished, process, [state, process, finish](int code, QProcess::ExitStatus status) {
        // Picks up output that arrived after the last readyRead.
        state->output += process->readAll();
        const QString text = QString::fromUtf8(state->output).trimmed();
        if (status == QProcess::NormalExit && code == 0)
            finish(true, text);
        else
            finish(false, commandFailureMessage(text));
    });
    connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        // Only a failed start is reported here, because finished is not emitted for it; a crash is
        // reported when finished follows.
        if (error == QProcess::FailedToStart)
            finish(false, process->errorString());
    });
    const double limit = m_limit;
    // The first argument names the command in the timeout sentence, or is empty when there are no
    // arguments.
    const QString verb = args.value(0);
    state->limit = Clock::shared().after(limit, process, [process, finish, limit, verb] {
        // Killed, not asked: a hung connector may ignore SIGTERM.
        process->kill();
        // Example: a 90-second limit and args "service install" give: didn't finish "service"
        // within 90 seconds.
        finish(false, QStringLiteral("The connector didn't finish \"%1\" within %2 seconds, so Halyard stopped it.")
                          .arg(verb, QString::number(limit)));
    });
    process->start(*program, args);
}

void FakeCommandRunner::run(const QStringList& args, const Env& env, Done done)
{
    commands.append(args);
    environments.append(env);
    if (onRun)
        onRun(args);
    Answer answer;
    const QString key = args.join(QLatin1Char(' '));
    // Answers for a key are used up in order; a missing key or an exhausted list gives the default
    // answer, ok with empty output.
    if (auto it = answers.find(key); it != answers.end() && !it->isEmpty())
        answer = it->takeFirst();
    auto call = [done = std::move(done), answer] { done(answer.ok, answer.output); };
    if (deferred)
        m_pending.append(std::move(call));
    else
        call();
}

void FakeCommandRunner::finishPending()
{
    // Swapping the list out first means calls queued while these run wait for the next
    // finishPending.
    const auto pending = std::exchange(m_pending, {});
    for (const auto& call : pending)
        call();
}

} // namespace halyard
