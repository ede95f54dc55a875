/*
 * Turns a sound and a 0-to-1 volume into a theme event id and decibels for the platform output,
 * reading the sound preferences afresh for each new-items batch.
 */
#include "sound/SoundPlayer.h"

#include "base/Prefs.h"
#include "platform/SoundOutput.h"

namespace halyard {

SoundPlayer::SoundPlayer(platform::SoundOutput* output, Prefs& prefs) : m_output(output), m_prefs(prefs) {}

void SoundPlayer::play(CleatSound sound, double volume)
{
    if (m_output)
        m_output->play(soundEventId(sound), volumeDecibels(volume));
}

void SoundPlayer::playForNewItems(const QList<Item>& items)
{
    if (const auto request = soundForItems(items, m_prefs.playSounds(), m_prefs.sound(), m_prefs.soundVolume()))
        play(request->sound, request->volume);
}

} // namespace halyard
