#pragma once

// Speech into the Talk text. Talk owns one: start() listens, partial text
// shows in `transcript`, and listening ends 6 s after the start when nothing
// was recognised (counted from when the recogniser can hear), 1.4 s after the
// last recognised change, at a final result, or at stop(); the trimmed text
// then goes to onFinish. At the two silences the microphone stops but the
// words already spoken are still read: a recogniser running behind the voice
// gets up to kSettle to deliver them.

#include "base/Clock.h"

#include <QObject>
#include <QString>

#include <functional>

namespace halyard {

namespace platform { class AudioInput; }
class Recognizer;

class Dictation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    static const QString kSpeechMissing;
    static const QString kNoMicrophone;
    static const QString kMicrophoneUnavailable; // followed by the reason

    static constexpr double kFirstWords = 6.0;
    static constexpr double kPause = 1.4;
    // The first utterance starts the recogniser; the 6 s count from when it
    // hears, and this long at most for it to load.
    static constexpr double kLoading = 30.0;
    static constexpr double kSettle = 10.0;

    // Neither is owned.
    Dictation(platform::AudioInput& audio, Recognizer& recognizer, Clock& clock = Clock::shared(),
              QObject* parent = nullptr);

    bool listening() const { return m_listening; }
    QString transcript() const { return m_transcript; }
    // Empty when there is none.
    QString error() const { return m_error; }

    std::function<void(const QString&)> onFinish;

    void start();
    void stop(bool deliver);

signals:
    void listeningChanged(bool);
    void transcriptChanged(const QString&);
    void errorChanged(const QString&);

private:
    void begin();
    void onResult(const QString& text, bool final);
    void onFailed(const QString& message);
    void armSilence(double seconds);
    void settle();
    void setListening(bool v);
    void setTranscript(const QString& v);
    void setError(const QString& v);

    platform::AudioInput& m_audio;
    Recognizer& m_recognizer;
    Clock& m_clock;
    Timer m_silence;
    bool m_listening = false;
    bool m_settling = false; // the microphone is off, the final words are awaited
    QString m_transcript;
    QString m_error;
};

} // namespace halyard
