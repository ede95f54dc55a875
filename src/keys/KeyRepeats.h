#pragma once

// A held key's auto-repeat told from real presses. X repeats a held key as
// more presses of the same key; unless the client asked for detectable
// auto-repeat, each comes after a release stamped with the same time.

#include <QHash>
#include <QSet>

namespace halyard {

class KeyRepeats {
public:
    // True for a real press; false for a repeat of a key still held.
    bool press(unsigned code, unsigned long time);
    void release(unsigned code, unsigned long time);
    // The key is no longer ours to follow (its grab was given up).
    void forget(unsigned code);

private:
    QSet<unsigned> m_held;
    QHash<unsigned, unsigned long> m_releasedAt;
};

} // namespace halyard
