/*
 * Runs one dictation session: it checks for a recogniser and a microphone, streams PCM from the
 * audio input into the recogniser, and ends on a silence timer, a final result, a failure or an
 * explicit stop. m_silence holds the current timer, and each armSilence call stores a new one in
 * it. Settling is a second phase in which the microphone is off and the recogniser is asked to
 * finish within kSettle seconds. stop is the one exit: it clears the state, cancels the recogniser
 * and passes the trimmed transcript to onFinish when asked to deliver. The setters emit their
 * change signals only on a real change.
 */
#include "conversation/Dictation.h"

#include "platform/AudioInput.h"
#include "conversation/Recognizer.h"

#include <utility>

namespace halyard {

const QString Dictation::kSpeechMissing =
    QStringLiteral("This copy of Halyard has no speech model, so it can't hear you; type instead.");
const QString Dictation::kNoMicrophone =
    QStringLiteral("Connect a microphone for Halyard, or choose one in your desktop's sound settings.");
const QString Dictation::kMicrophoneUnavailable = QStringLiteral("Microphone unavailable: ");

Dictation::Dictation(platform::AudioInput& audio, Recognizer& recognizer, Clock& clock, QObject* parent)
    : QObject(parent), m_audio(audio), m_recognizer(recognizer), m_clock(clock)
{
    connect(&m_recognizer, &Recognizer::result, this, &Dictation::onResult);
    connect(&m_recognizer, &Recognizer::failed, this, &Dictation::onFailed);
    // Once the recogniser becomes ready during a session that has heard nothing yet, the wait is
    // re-armed at kFirstWords, replacing the kLoading wait, so the 6 s count from readiness.
    connect(&m_recognizer, &Recognizer::becameReady, this, [this] {
        if (m_listening && m_transcript.isEmpty())
            armSilence(kFirstWords);
    });
}

void Dictation::start()
{
    // An earlier error is cleared first, so a failed check below leaves only its own message.
    setError({});
    // The two questions of a system with permissions: is there a recogniser,
    // and a microphone to feed it.
    if (!m_recognizer.available()) {
        setError(kSpeechMissing);
        return;
    }
    if (!m_audio.hasDevice()) {
        setError(kNoMicrophone);
        return;
    }
    begin();
}

void Dictation::begin()
{
    // A second start while listening does nothing.
    if (m_listening)
        return;
    setTranscript({});
    m_settling = false;
    m_recognizer.begin();
    QString why;
    // Each audio chunk goes straight to the recogniser. If the microphone cannot start, the
    // recogniser begun above is cancelled, the reason follows the fixed prefix, and listening
    // never becomes true.
    if (!m_audio.start([this](const QByteArray& pcm) { m_recognizer.feed(pcm); }, &why)) {
        m_recognizer.cancel();
        setError(kMicrophoneUnavailable + why);
        return;
    }
    setListening(true);
    // What is said while the model loads waits in the pipe, so the user can
    // start at once.
    armSilence(m_recognizer.ready() ? kFirstWords : kLoading);
}

void Dictation::onResult(const QString& text, bool final)
{
    // Results that arrive after the session ended are dropped.
    if (!m_listening)
        return;
    setTranscript(text);
    // A final result ends the session with delivery. A partial result restarts the 1.4 s pause,
    // except while settling, where the kSettle deadline already runs and must not be replaced.
    if (final)
        stop(true);
    else if (!m_settling)
        armSilence(kPause);
}

void Dictation::onFailed(const QString& message)
{
    if (!m_listening)
        return;
    setError(message);
    stop(true); // what was recognised so far still counts
}

void Dictation::armSilence(double seconds)
{
    m_silence = m_clock.after(seconds, this, [this] { settle(); });
}

void Dictation::settle()
{
    // Fires once per session: a stopped or already-settling session ignores it.
    if (!m_listening || m_settling)
        return;
    if (!m_recognizer.ready()) {
        stop(true); // a model that never loaded has nothing to finish
        return;
    }
    // m_settling is set before finish, because finish may answer at once, reach stop, and stop
    // reads this flag to know the microphone is already off.
    m_settling = true;
    m_audio.stop();
    m_silence = m_clock.after(kSettle, this, [this] { stop(true); });
    m_recognizer.finish(); // may answer at once
}

void Dictation::stop(bool deliver)
{
    if (!m_listening)
        return;
    // Listening goes false first, so recogniser callbacks raised by the cancel below hit the
    // guards in onResult and onFailed.
    setListening(false);
    m_silence.cancel();
    // std::exchange reads and clears the flag together: settle already stopped the microphone, so
    // it is stopped here only when not settling.
    if (!std::exchange(m_settling, false))
        m_audio.stop();
    m_recognizer.cancel();
    // A transcript of only whitespace delivers nothing.
    const QString t = m_transcript.trimmed();
    if (deliver && !t.isEmpty() && onFinish)
        onFinish(t);
}

void Dictation::setListening(bool v)
{
    if (m_listening == v)
        return;
    m_listening = v;
    emit listeningChanged(v);
}

void Dictation::setTranscript(const QString& v)
{
    if (m_transcript == v)
        return;
    m_transcript = v;
    emit transcriptChanged(v);
}

void Dictation::setError(const QString& v)
{
    if (m_error == v)
        return;
    m_error = v;
    emit errorChanged(v);
}

} // namespace halyard
