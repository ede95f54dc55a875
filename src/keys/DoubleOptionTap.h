#pragma once

// Alt tapped twice, alone and quickly, from whatever application has the
// keyboard. Fed with raw key and button events (the X server's, or a test's
// table); runs no timer: time comes with each event.

#include <QSet>

#include <functional>

namespace halyard {

struct RawInput {
    enum class Type { press, release, click };
    // What the key is to the double tap: either Alt, a lock key (Caps Lock,
    // Num Lock: never a taint) or anything else; Escape is named, since it
    // closes the pop panel wherever the keyboard is.
    enum class Key { alt, lock, other, escape };
    Type type = Type::press;
    Key key = Key::other;
    int code = 0;        // key code, so a release matches its press
    bool repeat = false; // auto-repeat of a held key
    double time = 0;     // monotonic seconds
};

class DoubleOptionTap {
public:
    static constexpr double kTapMax = 0.3;
    static constexpr double kGapMax = 0.4;

    std::function<void()> onTrigger;

    void handle(const RawInput& input);
    // Forgets everything half seen (the event source restarted).
    void reset();

    bool optionDown() const { return m_optionDown; }
    bool tainted() const { return m_tainted; }
    double lastTapAt() const { return m_lastTapAt; }

private:
    void taint();
    void altDown(const RawInput& input);
    void altUp(const RawInput& input);

    QSet<int> m_held; // other keys held down now (not Alt, not locks)
    bool m_optionDown = false;
    int m_optionCode = 0;
    bool m_tainted = false;
    double m_downAt = 0;
    double m_lastTapAt = 0;
};

} // namespace halyard
