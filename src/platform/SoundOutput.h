#pragma once

// Plays named desktop sounds. The Linux form is libcanberra with the
// freedesktop sound theme; without a sound server or device it stays silent.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halyard::platform {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts the sound and returns at once; a sound still playing goes on.
    // `done` (optional) runs on the calling thread with whether it played.
    virtual void play(const QString& eventId, double decibels, std::function<void(bool played)> done = {}) = 0;

    static std::unique_ptr<SoundOutput> create();
};

} // namespace halyard::platform
