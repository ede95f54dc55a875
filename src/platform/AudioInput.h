#pragma once

// The microphone, as 16 kHz mono signed 16-bit samples.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace halyard::platform {

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Some audio input exists.
    virtual bool hasDevice() const = 0;
    // Starts capturing into `sink` (on the main thread); false with the
    // platform's reason when it would not start.
    virtual bool start(std::function<void(const QByteArray&)> sink, QString* error) = 0;
    virtual void stop() = 0;
};

// Qt Multimedia's default input (PulseAudio or PipeWire's pulse server).
std::unique_ptr<AudioInput> makeAudioInput();

} // namespace halyard::platform
