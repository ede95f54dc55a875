#include "CommandRunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace halyard {

std::optional<QString> cleatExecutable()
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QStringLiteral("/cleat"), dir + QStringLiteral("/../libexec/halyard/cleat")}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return std::nullopt;
}

QString commandFailureMessage(const QString& output)
{
    QString text = output;
    text.remove(QStringLiteral("cleat: "));
    return text.trimmed();
}

CleatCommandRunner::CleatCommandRunner(const QString& program, QObject* parent)
    : QObject(parent), m_program(program)
{
}

CleatCommandRunner& CleatCommandRunner::shared()
{
    static CleatCommandRunner* runner = new CleatCommandRunner;
    return *runner;
}

void CleatCommandRunner::run(const QStringList& args, const Env& env, Done done)
{
    std::optional<QString> program = m_program.isEmpty() ? cleatExecutable() : std::optional<QString>(m_program);
    if (!program || !QFileInfo(*program).isExecutable()) {
        done(false, QStringLiteral("The cleat binary is missing from the app."));
        return;
    }

    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (!env.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        process->setProcessEnvironment(environment);
    }

    struct State {
        QByteArray output;
        Done done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    auto finish = [state, process](bool ok, const QString& text) {
        if (state->finished)
            return;
        state->finished = true;
        process->deleteLater();
        state->done(ok, text);
    };

    // Drained while running so a chatty command never fills the pipe.
    connect(process, &QProcess::readyRead, process,
            [state, process] { state->output += process->readAll(); });
    connect(process, &QProcess::finished, process, [state, process, finish](int code, QProcess::ExitStatus status) {
        state->output += process->readAll();
        const QString text = QString::fromUtf8(state->output).trimmed();
        if (status == QProcess::NormalExit && code == 0)
            finish(true, text);
        else
            finish(false, commandFailureMessage(text));
    });
    connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false, process->errorString());
    });
    process->start(*program, args);
}

void FakeCommandRunner::run(const QStringList& args, const Env& env, Done done)
{
    commands.append(args);
    environments.append(env);
    Answer answer;
    const QString key = args.join(QLatin1Char(' '));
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
    const auto pending = std::exchange(m_pending, {});
    for (const auto& call : pending)
        call();
}

} // namespace halyard
