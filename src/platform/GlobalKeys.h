#pragma once

// System-wide keys: grabs of single key combinations (reported back when
// pressed, wherever the focus is) and the raw key and button stream the
// double tap of Alt reads. The X11 form sits in linux/X11GlobalKeys.cpp;
// tests use FakeGlobalKeys.

#include "keys/DoubleOptionTap.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace halyard::platform {

struct KeyCombo {
    enum class Key { space, i, enter, a };
    Key key = Key::space;
    bool alt = true;
    bool ctrl = false;
    bool operator==(const KeyCombo&) const = default;
};

class GlobalKeys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GlobalKeys() override = default;

    // False without a display to listen to (offscreen runs, no X server).
    virtual bool available() const = 0;
    // Grabs the combination under `id`; an error sentence when refused
    // (another program holds it) or impossible.
    virtual std::optional<QString> grab(int id, const KeyCombo& combo) = 0;
    virtual void ungrab(int id) = 0;
    // The raw stream costs nothing until asked for.
    virtual void setRawInput(bool on) = 0;

    // The desktop's keys: null when there is no display to listen to.
    static std::unique_ptr<GlobalKeys> create(QObject* parent = nullptr);

signals:
    void pressed(int id);
    void rawInput(const halyard::RawInput& input);
};

} // namespace halyard::platform
