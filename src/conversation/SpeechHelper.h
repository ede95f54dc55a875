#pragma once

// The recogniser as our helper process, halyard-speech, speaking JSON lines.
// Started on the first utterance; after `idleSeconds` without one its input
// is closed and it ends. A crash fails the utterance going on; the next
// begin() starts a new helper.

#include "conversation/Recognizer.h"

#include "base/Clock.h"

#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

namespace halyard {

class SpeechHelper final : public Recognizer {
    Q_OBJECT
public:
    struct Options {
        QString program;            // default: halyard-speech beside this program
        QStringList arguments;
        double idleSeconds = 300;
        std::function<bool()> installed; // default: the model in the cache folder
    };

    explicit SpeechHelper(Options options, Clock& clock = Clock::shared(), QObject* parent = nullptr);
    ~SpeechHelper() override;

    bool available() const override;
    bool ready() const override { return m_ready; }
    void begin() override;
    void feed(const QByteArray& pcm) override;
    void finish() override;
    void cancel() override;

    // The helper process runs (tests, benchmarks).
    bool running() const;
    qint64 processId() const;

    static QString defaultProgram();

private:
    void ensureRunning();
    void send(const QByteArray& line);
    void readLines();
    void onExit();
    void armIdle();

    Options m_options;
    Clock& m_clock;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    Timer m_idle;
    bool m_active = false;        // an utterance is being fed or finished
    bool m_awaitingFinal = false;
    bool m_ready = false;
};

} // namespace halyard
