#pragma once

// Speech to text inside the helper: Silero VAD cuts the audio into utterances,
// Moonshine decodes each one whole; while an utterance goes on, what was heard
// so far is decoded again every 0.4 s of audio for the partial text.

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
    void emitPartial(const QString& current);
    QString joined(const QString& current) const;

    sherpa::Api m_api{};
    const sherpa::Recognizer* m_recognizer = nullptr;
    const sherpa::Vad* m_vad = nullptr;

    QStringList m_committed;
    std::vector<float> m_pending;  // samples not yet a whole VAD window
    std::vector<float> m_preroll;  // the last moments before speech began
    std::vector<float> m_current;  // the utterance going on
    int m_sinceDecode = 0;
    bool m_inSpeech = false;
    QString m_lastSent;
};

} // namespace halyard::speech
