/*
 * Runs the recogniser as a child process that speaks JSON lines: begin starts it if needed and
 * sends "start", feed sends base64 audio, finish sends "end", and cancel sends "cancel". readLines
 * turns stdout events into signals, and m_active and m_awaitingFinal decide which events still
 * count. After a final result or a cancel, an idle timer closes the helper's input. An exit or a
 * failed start resets the state and fails an utterance that was in progress.
 */
#include "conversation/SpeechHelper.h"

#include "conversation/speech/SpeechModel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

namespace halyard {

namespace {
const QString kCrashed = QStringLiteral("Speech recognition stopped unexpectedly; try again.");
}

SpeechHelper::SpeechHelper(Options options, Clock& clock, QObject* parent)
    : Recognizer(parent), m_options(std::move(options)), m_clock(clock)
{
    if (m_options.program.isEmpty())
        m_options.program = defaultProgram();
    if (!m_options.installed)
        m_options.installed = [] { return speech::installed(); };
}

SpeechHelper::~SpeechHelper()
{
    // Disconnects first, so onExit cannot emit failed during destruction. Closing input lets the
    // helper end on its own; it is killed after 2 s if it has not.
    if (m_process) {
        m_process->disconnect(this);
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(2000))
            m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString SpeechHelper::defaultProgram()
{
    // A non-empty environment variable overrides the program beside this executable.
    const QString env = qEnvironmentVariable("HALYARD_SPEECH_BIN");
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/halyard-speech") : env;
}

bool SpeechHelper::available() const
{
    return m_options.installed() && QFileInfo(m_options.program).isExecutable();
}

bool SpeechHelper::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 SpeechHelper::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void SpeechHelper::ensureRunning()
{
    if (running())
        return;
    // Cleared so a partial line left by an earlier process is not joined to new output.
    m_buffer.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_options.program);
    m_process->setArguments(m_options.arguments);
    // Stderr goes straight to this program's stderr, so only stdout is parsed.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &SpeechHelper::readLines);
    connect(m_process.get(), &QProcess::finished, this, &SpeechHelper::onExit);
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // Qt emits no finished signal after FailedToStart, so this handler does the cleanup
        // itself. Clearing m_active before onExit replaces its generic message with this one.
        if (e != QProcess::FailedToStart)
            return;
        const bool wasActive = std::exchange(m_active, false);
        onExit();
        if (wasActive)
            emit failed(QStringLiteral("Speech recognition failed: %1 would not start").arg(m_options.program));
    });
    m_process->start();
}

void SpeechHelper::send(const QByteArray& line)
{
    // Writes are dropped while no process runs, for example after a failed start.
    if (running())
        m_process->write(line);
}

void SpeechHelper::begin()
{
    // Stops a pending idle shutdown, so the helper is not closed during the new utterance.
    m_idle.cancel();
    ensureRunning();
    m_active = true;
    m_awaitingFinal = false;
    send(speech::line({{"op", "start"}}));
}

void SpeechHelper::feed(const QByteArray& pcm)
{
    // Audio after finish is ignored, so the final result covers only what came before it.
    if (m_active && !m_awaitingFinal)
        send(speech::line({{"op", "audio"}, {"pcm", QString::fromLatin1(pcm.toBase64())}}));
}

void SpeechHelper::finish()
{
    if (!m_active || m_awaitingFinal)
        return;
    m_awaitingFinal = true;
    send(speech::line({{"op", "end"}}));
}

void SpeechHelper::cancel()
{
    if (!m_active)
        return;
    m_active = false;
    m_awaitingFinal = false;
    send(speech::line({{"op", "cancel"}}));
    armIdle();
}

void SpeechHelper::armIdle()
{
    m_idle = m_clock.after(m_options.idleSeconds, this, [this] {
        // Input is closed only if no utterance is in progress when the timer fires.
        if (running() && !m_active)
            m_process->closeWriteChannel(); // the helper ends at end of input
    });
}

void SpeechHelper::readLines()
{
    // Output can arrive split anywhere, so a trailing partial line stays in the buffer until the
    // next read.
    m_buffer += m_process->readAllStandardOutput();
    int nl;
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray raw = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        const auto o = speech::parseLine(raw);
        if (!o)
            continue;
        const QString event = o->value("event").toString();
        const QString text = o->value("text").toString();
        if (event == QLatin1String("ready")) {
            m_ready = true;
            emit becameReady();
        } else if (event == QLatin1String("partial") && m_active && !m_awaitingFinal) {
            emit result(text, false);
        } else if (event == QLatin1String("final") && m_awaitingFinal) {
            m_active = false;
            m_awaitingFinal = false;
            armIdle();
            emit result(text, true);
        } else if (event == QLatin1String("error") && o->value("fatal").toBool() && m_active) {
            m_active = false;
            m_awaitingFinal = false;
            emit failed(QStringLiteral("Speech recognition failed: ") + o->value("message").toString());
        }
    }
}

void SpeechHelper::onExit()
{
    if (!m_process)
        return;
    // Drains the remaining output first, so a final result already written is still delivered.
    readLines();
    m_ready = false;
    const bool wasActive = m_active;
    m_active = false;
    m_awaitingFinal = false;
    m_idle.cancel();
    // Deleting the QProcess inside its own finished signal would destroy the sender mid-emission,
    // so it is released and deleted later.
    m_process.release()->deleteLater();
    // An idle shutdown with no utterance in progress ends without a signal.
    if (wasActive)
        emit failed(kCrashed);
}

} // namespace halyard
