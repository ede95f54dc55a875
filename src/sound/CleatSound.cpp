/*
 * Maps each CleatSound to its stored raw text and a freedesktop sound-theme event id through one
 * table, and derives a volume in decibels and the single sound for a batch of items. Lookups scan
 * the table in order, and a sound or raw text that matches no row falls back to the first row,
 * classic.
 */
#include "sound/CleatSound.h"

#include <algorithm>
#include <cmath>

namespace halyard {

namespace {

struct SoundRow {
    CleatSound sound;
    const char* raw;
    const char* eventId;
};

// Six short, distinct sounds of the freedesktop theme.
constexpr SoundRow kSounds[] = {
    {CleatSound::classic, "classic", "message-new-instant"},
    {CleatSound::pop, "pop", "audio-volume-change"},
    {CleatSound::ping, "ping", "bell"},
    {CleatSound::chime, "chime", "complete"},
    {CleatSound::soft, "soft", "message"},
    {CleatSound::beep, "beep", "dialog-information"},
};

// Linear scan over the six rows; an enum value with no row returns the classic row rather than
// failing.
const SoundRow& row(CleatSound sound)
{
    for (const auto& r : kSounds)
        if (r.sound == sound)
            return r;
    return kSounds[0];
}

} // namespace

QList<CleatSound> allSounds()
{
    QList<CleatSound> out;
    for (const auto& r : kSounds)
        out << r.sound;
    return out;
}

QString soundRaw(CleatSound sound)
{
    return QString::fromLatin1(row(sound).raw);
}

QString soundDisplayName(CleatSound sound)
{
    // Every raw text in the table is non-empty, so the first character exists to be upper-cased,
    // giving "Classic" for "classic".
    QString raw = soundRaw(sound);
    raw[0] = raw[0].toUpper();
    return raw;
}

CleatSound soundFromRaw(const QString& raw)
{
    for (const auto& r : kSounds)
        if (raw == QLatin1String(r.raw))
            return r.sound;
    return CleatSound::classic;
}

QString soundEventId(CleatSound sound)
{
    return QString::fromLatin1(row(sound).eventId);
}

double volumeDecibels(double volume)
{
    // Zero, negatives and NaN all fail this comparison and give the silent floor.
    if (!(volume > 0)) // also NaN
        return kSilentDecibels;
    // Volume above 1 is clamped to 0 dB; 0.5 gives about -6.02 dB; 0.00001 would be -100 dB and is
    // raised to the -96 floor.
    return std::max(kSilentDecibels, 20 * std::log10(std::min(volume, 1.0)));
}

std::optional<SoundRequest> soundForItems(const QList<Item>& items, bool playSounds, const QString& sound,
                                          double volume)
{
    if (!playSounds || items.isEmpty())
        return std::nullopt;
    // One question anywhere in the batch makes the whole batch play at full stored volume.
    const bool question = std::any_of(items.begin(), items.end(), [](const Item& i) { return i.isQuestion(); });
    // With a stored volume of 0.8, a batch with no question plays at 0.6.
    return SoundRequest{soundFromRaw(sound), question ? volume : 0.75 * volume};
}

} // namespace halyard
