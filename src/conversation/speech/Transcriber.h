#pragma once

// Speech to text inside the helper: Silero VAD cuts the audio into utterances,
// Moonshine decodes each one whole; while an utterance goes on, what was heard
// so far is decoded again every 0.4 s of audio for the partial text.
// The VAD's segments start after a word's first sound and end before its
// last one has faded, so each is decoded from our own copy of the audio with
// a margin on both sides.

#include "SherpaApi.h"
#include "SpeechModel.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace halyard::speech {

class Transcriber {
public:
    // Loads library, model and VAD; none with a one-line reason.
    static std::unique_ptr<Transcriber> open(const ModelFiles& files, QString* error);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // Receives "partial" and "final" events.
    std::function<void(const QJsonObject&)> emitEvent;

    void start();
    void feed(const float* samples, int n);
    // No more audio: decodes what is left and emits "final" with the whole text.
    void end();
    void cancel();

    QString decode(const float* samples, int n);

private:
    Transcriber() = default;
    void feedWindow(const float* samples, int n);
    void drainSegments();
    QString decodeHeard(qint64 from, qint64 to);
    void emitPartial(const QString& current);
    QString joined(const QString& current) const;

    sherpa::Api m_api{};
    const sherpa::Recognizer* m_recognizer = nullptr;
    const sherpa::Vad* m_vad = nullptr;

    QStringList m_committed;
    std::vector<float> m_pending;  // samples not yet a whole VAD window
    std::vector<float> m_heard;    // the latest audio the VAD has seen
    qint64 m_heardFrom = 0;        // m_heard[0]'s place since start(), as the VAD counts
    qint64 m_fed = 0;              // samples the VAD has seen since start()
    qint64 m_speechFrom = 0;       // where the utterance going on began, margin included
    int m_sinceDecode = 0;
    bool m_inSpeech = false;
    QString m_lastSent;
};

} // namespace halyard::speech
