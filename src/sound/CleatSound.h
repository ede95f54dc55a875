#pragma once

// The six sounds, what each plays on a freedesktop sound theme, and the one
// sound a batch of new inbox items makes.

#include "connector/Records.h"

#include <QList>
#include <QString>

#include <optional>

namespace halyard {

enum class CleatSound { classic, pop, ping, chime, soft, beep };

// In the picker's order.
QList<CleatSound> allSounds();
QString soundRaw(CleatSound sound);
// The raw value with the first letter in upper case.
QString soundDisplayName(CleatSound sound);
// A stored value that is no sound (written by a newer version, say) is Classic.
CleatSound soundFromRaw(const QString& raw);
// The freedesktop sound-theme event id played for it.
QString soundEventId(CleatSound sound);

inline constexpr double kSilentDecibels = -96;
// 0 to 1 (clamped) as decibels of attenuation; 0 is silence.
double volumeDecibels(double volume);

struct SoundRequest {
    CleatSound sound = CleatSound::classic;
    double volume = 0.8;
    bool operator==(const SoundRequest&) const = default;
};

// One sound for a batch: at the stored volume when it holds a question, at
// 0.75 of it otherwise; none when sounds are off or the batch is empty.
std::optional<SoundRequest> soundForItems(const QList<Item>& items, bool playSounds, const QString& sound,
                                          double volume);

} // namespace halyard
