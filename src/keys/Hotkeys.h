#pragma once

// The application's global keys: registrations of single combinations
// (`GlobalHotkey`, released with the object) and the double tap of Alt, over
// the desktop's `platform::GlobalKeys`. A combination another program holds
// is remembered as taken, so the settings and tooltips can say so.

#include "keys/DoubleOptionTap.h"
#include "platform/GlobalKeys.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace halyard {

class Hotkeys;

namespace hotkey {
inline constexpr int kTalk = 1;   // Alt+Space
inline constexpr int kInbox = 2;  // Ctrl+Alt+I
inline constexpr int kMascot = 3; // Alt+Enter while the mascot offers an item
inline constexpr int kAgents = 4; // Ctrl+Alt+A: the agents list from the keyboard
platform::KeyCombo combo(int id);
// "Alt+Space", "Ctrl+Alt+I", "Alt+Enter", "Ctrl+Alt+A".
QString name(int id);
// The one line said when a key is taken.
QString takenText(int id);
} // namespace hotkey

class GlobalHotkey {
public:
    GlobalHotkey(Hotkeys& owner, int id) : m_owner(&owner), m_id(id) {}
    ~GlobalHotkey();
    GlobalHotkey(const GlobalHotkey&) = delete;
    GlobalHotkey& operator=(const GlobalHotkey&) = delete;

    int id() const { return m_id; }
    // The system holds the combination for us.
    bool registered() const { return m_registered; }

private:
    friend class Hotkeys;
    QPointer<Hotkeys> m_owner;
    int m_id;
    bool m_registered = false;
};

class Hotkeys final : public QObject {
    Q_OBJECT
public:
    // Over `keys` (not owned; may be null: no global keys at all).
    explicit Hotkeys(platform::GlobalKeys* keys, QObject* parent = nullptr);
    ~Hotkeys() override;

    platform::GlobalKeys* keys() const { return m_keys; }

    // Registers `id` with its action; replaces an earlier registration of
    // the same id. Never null: a refused one reports registered() false.
    std::unique_ptr<GlobalHotkey> add(int id, std::function<void()> action);
    bool isRegistered(int id) const;
    // The error of each id whose last registration was refused.
    QMap<int, QString> taken() const { return m_taken; }

    // The double tap of Alt.
    DoubleOptionTap& tap() { return m_tap; }
    void startTap();
    void stopTap();
    bool tapRunning() const { return m_tapRunning; }
    // Reports clicks anywhere on the screen, and Escape whatever has the
    // keyboard, while on (the pop panel closes on them).
    void watchClicks(bool on);

signals:
    void takenChanged();
    void clicked();
    void escaped();

private:
    friend class GlobalHotkey;
    struct Entry {
        GlobalHotkey* owner;
        std::function<void()> action;
    };
    void release(GlobalHotkey& hotkey);
    void setTaken(int id, std::optional<QString> error);
    void updateRaw();

    QPointer<platform::GlobalKeys> m_keys;
    QMap<int, Entry> m_entries;
    QMap<int, QString> m_taken;
    DoubleOptionTap m_tap;
    bool m_tapRunning = false;
    bool m_clicks = false;
};

} // namespace halyard
