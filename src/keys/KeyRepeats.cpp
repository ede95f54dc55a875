/*
 * Remembers which keys are held and when each was last released; press() calls a press a repeat
 * when the key is still held or its last release has the same time stamp.
 */
#include "keys/KeyRepeats.h"

namespace halyard {

bool KeyRepeats::press(unsigned code, unsigned long time)
{
    const auto released = m_releasedAt.constFind(code);
    const bool repeat = m_held.contains(code) || (released != m_releasedAt.cend() && *released == time);
    m_held.insert(code);
    return !repeat;
}

void KeyRepeats::release(unsigned code, unsigned long time)
{
    m_held.remove(code);
    m_releasedAt.insert(code, time);
}

void KeyRepeats::forget(unsigned code)
{
    m_held.remove(code);
    m_releasedAt.remove(code);
}

} // namespace halyard
