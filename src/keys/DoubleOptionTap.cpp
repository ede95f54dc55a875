#include "keys/DoubleOptionTap.h"

namespace halyard {

void DoubleOptionTap::reset()
{
    m_held.clear();
    m_optionDown = false;
    m_tainted = false;
    m_lastTapAt = 0;
}

void DoubleOptionTap::taint()
{
    m_tainted = true;
    m_lastTapAt = 0;
}

void DoubleOptionTap::handle(const RawInput& in)
{
    using Type = RawInput::Type;
    using Key = RawInput::Key;
    if (in.type == Type::click)
        return taint();
    if (in.key == Key::lock)
        return;
    if (in.key != Key::alt) {
        if (in.type == Type::press) {
            m_held.insert(in.code);
            taint();
        } else {
            m_held.remove(in.code);
        }
        return;
    }
    if (in.type == Type::press)
        altDown(in);
    else
        altUp(in);
}

void DoubleOptionTap::altDown(const RawInput& in)
{
    if (m_optionDown)
        return; // a repeat, or the other Alt joining the first: still one press

    if (!m_held.isEmpty()) {
        // Shift, Ctrl or a letter already down: Alt is not alone.
        taint();
        return;
    }
    m_optionDown = true;
    m_optionCode = in.code;
    m_tainted = false;
    m_downAt = in.time;
}

void DoubleOptionTap::altUp(const RawInput& in)
{
    if (!m_optionDown || in.code != m_optionCode)
        return; // a release with no press seen
    m_optionDown = false;
    if (!m_tainted && in.time - m_downAt < kTapMax) {
        if (m_lastTapAt > 0 && in.time - m_lastTapAt < kGapMax) {
            m_lastTapAt = 0;
            if (onTrigger)
                onTrigger();
        } else {
            m_lastTapAt = in.time;
        }
        return;
    }
    m_lastTapAt = 0;
}

} // namespace halyard
