#pragma once

// Plays the chosen sound for new inbox items and for the settings' previews,
// reading the user defaults afresh every time.

#include "sound/CleatSound.h"

#include <QList>

namespace halyard {

class Prefs;
struct Item;
namespace platform { class SoundOutput; }

class SoundPlayer {
public:
    // `output` is not owned; null plays nothing.
    explicit SoundPlayer(platform::SoundOutput* output, Prefs& prefs);

    // Plays once at `volume` (clamped into 0 to 1) and returns at once.
    void play(CleatSound sound, double volume);
    void playForNewItems(const QList<Item>& items);

    Prefs& prefs() const { return m_prefs; }

private:
    platform::SoundOutput* m_output;
    Prefs& m_prefs;
};

} // namespace halyard
