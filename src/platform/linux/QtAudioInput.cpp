/*
 * Records from the default microphone as 16 kHz mono 16-bit PCM and pushes each chunk read to a
 * caller's sink. start fails with a readable error when there is no device, the format is
 * unsupported, or the source won't open. stop, a new start, or destruction ends recording.
 */
#include "platform/AudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace halyard::platform {

namespace {

class QtAudioInput final : public AudioInput {
public:
    bool hasDevice() const override { return !QMediaDevices::audioInputs().isEmpty(); }

    bool start(std::function<void(const QByteArray&)> sink, QString* error) override
    {
        // Starting again first tears down any running source, so at most one recording runs at a
        // time.
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            *error = QStringLiteral("no audio input");
            return false;
        }
        QAudioFormat format;
        format.setSampleRate(16000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) {
            *error = QStringLiteral("%1 does not record 16 kHz mono").arg(device.description());
            return false;
        }
        m_source = std::make_unique<QAudioSource>(device, format);
        // At 16000 samples per second and 2 bytes per sample, one second is 32000 bytes; a fifth
        // of that is 6400 bytes.
        m_source->setBufferSize(16000 * 2 / 5); // 0.2 s
        QIODevice* io = m_source->start();
        if (!io || m_source->error() != QAudio::NoError) {
            *error = describe(m_source->error());
            m_source.reset();
            return false;
        }
        // The connection lives on io, which the source owns, so it ends when the source is reset.
        // Reads that return no bytes are not passed on.
        QObject::connect(io, &QIODevice::readyRead, io, [io, sink] {
            const QByteArray pcm = io->readAll();
            if (!pcm.isEmpty())
                sink(pcm);
        });
        return true;
    }

    void stop() override
    {
        // Stopped before release, so the device is closed before the source is destroyed.
        if (m_source)
            m_source->stop();
        m_source.reset();
    }

    ~QtAudioInput() override { stop(); }

private:
    static QString describe(QAudio::Error e)
    {
        switch (e) {
        case QAudio::OpenError: return QStringLiteral("the audio input could not be opened");
        case QAudio::IOError: return QStringLiteral("the audio input stopped delivering sound");
        case QAudio::UnderrunError: return QStringLiteral("the audio input fell behind");
        case QAudio::FatalError: return QStringLiteral("the audio system failed");
        case QAudio::NoError: break;
        }
        // Reached for NoError and for any error value the switch does not list.
        return QStringLiteral("the audio input would not start");
    }

    std::unique_ptr<QAudioSource> m_source;
};

} // namespace

std::unique_ptr<AudioInput> makeAudioInput()
{
    return std::make_unique<QtAudioInput>();
}

} // namespace halyard::platform
