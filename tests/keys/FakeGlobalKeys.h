#pragma once

// Global keys for tests: grabs succeed unless the combination is listed as
// held by another program; presses and raw input are sent by the test.

#include "platform/GlobalKeys.h"

#include <QMap>
#include <QSet>

namespace halyard::test {

class FakeGlobalKeys final : public platform::GlobalKeys {
public:
    QSet<int> heldElsewhere;
    QMap<int, platform::KeyCombo> grabs;
    bool raw = false;

    bool available() const override { return true; }
    std::optional<QString> grab(int id, const platform::KeyCombo& combo) override
    {
        if (heldElsewhere.contains(id))
            return QStringLiteral("Another program already uses this key.");
        grabs.insert(id, combo);
        return std::nullopt;
    }
    void ungrab(int id) override { grabs.remove(id); }
    void setRawInput(bool on) override { raw = on; }

    void press(int id)
    {
        if (grabs.contains(id))
            emit pressed(id);
    }
};

} // namespace halyard::test
