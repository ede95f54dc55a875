/*
 * Maps hotkey ids to their combinations and display names, and keeps the application's grabs of
 * global combinations over a platform::GlobalKeys source that may be null. m_entries holds one
 * Entry per id, pointing at the GlobalHotkey handle that owns it and the action to run. A handle's
 * destructor calls release() through its QPointer back to the Hotkeys, and ~Hotkeys clears those
 * pointers first. Raw input is switched on only while the Alt double tap runs or clicks are
 * watched; refused grabs are kept in m_taken, and takenChanged fires only when that map changes.
 */
#include "keys/Hotkeys.h"

#include <QTextStream>

namespace halyard {

namespace hotkey {

// Each case must match the text name() gives for the same id; any id not listed, kTalk among them,
// gets Alt+Space.
platform::KeyCombo combo(int id)
{
    using K = platform::KeyCombo::Key;
    switch (id) {
    case kInbox: return {K::i, true, true};
    case kMascot: return {K::enter, true, false};
    case kAgents: return {K::a, true, true};
    default: return {K::space, true, false};
    }
}

QString name(int id)
{
    switch (id) {
    case kInbox: return QStringLiteral("Ctrl+Alt+I");
    case kMascot: return QStringLiteral("Alt+Enter");
    case kAgents: return QStringLiteral("Ctrl+Alt+A");
    default: return QStringLiteral("Alt+Space");
    }
}

// setTaken both stores and compares this text, so the same id always gives the same line.
QString takenText(int id)
{
    return QStringLiteral("%1 is taken by another program").arg(name(id));
}

} // namespace hotkey

GlobalHotkey::~GlobalHotkey()
{
    // m_owner is a QPointer and is also cleared by ~Hotkeys, so a handle that outlives its Hotkeys
    // does nothing here.
    if (m_owner)
        m_owner->release(*this);
}

Hotkeys::Hotkeys(platform::GlobalKeys* keys, QObject* parent) : QObject(parent), m_keys(keys)
{
    if (!m_keys)
        return;
    connect(m_keys, &platform::GlobalKeys::pressed, this, [this](int id) {
        // Run after the event is done with: the action may release this very key.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                // The entry is looked up when the queued call runs, so a key released or replaced
                // after the press finds no entry or runs the newer action.
                const auto it = m_entries.constFind(id);
                if (it != m_entries.cend() && it->action) {
                    // The action is copied before the call because it may release the key, which
                    // erases the entry and would destroy the std::function while it runs.
                    const auto action = it->action;
                    action();
                }
            },
            Qt::QueuedConnection);
    });
    // Raw input fans out to three consumers: the tap detector only while it runs, and clicks and
    // Escape only while clicks are watched; an auto-repeated Escape is ignored.
    connect(m_keys, &platform::GlobalKeys::rawInput, this, [this](const RawInput& in) {
        if (m_tapRunning)
            m_tap.handle(in);
        if (m_clicks && in.type == RawInput::Type::click)
            emit clicked();
        if (m_clicks && in.type == RawInput::Type::press && in.key == RawInput::Key::escape && !in.repeat)
            emit escaped();
    });
}

Hotkeys::~Hotkeys()
{
    // Handles destroyed later must not call release() on this object while it is being torn down.
    for (auto& e : m_entries)
        e.owner->m_owner = nullptr;
    if (m_keys) {
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            m_keys->ungrab(it.key());
        m_keys->setRawInput(false);
    }
}

std::unique_ptr<GlobalHotkey> Hotkeys::add(int id, std::function<void()> action)
{
    // The handle is made first so its address can be stored as the entry's owner.
    auto hotkey = std::make_unique<GlobalHotkey>(*this, id);
    // The older handle for this id is marked unregistered and loses its entry without an ungrab;
    // its later release() then finds a different owner and returns early.
    if (const auto it = m_entries.find(id); it != m_entries.end()) {
        it->owner->m_registered = false;
        m_entries.erase(it);
    }
    m_entries.insert(id, Entry{hotkey.get(), std::move(action)});
    // With no GlobalKeys this default error stands, so the handle reports registered() false but
    // the id is not marked taken.
    std::optional<QString> error = QStringLiteral("No display to listen to.");
    if (m_keys)
        error = m_keys->grab(id, hotkey::combo(id));
    hotkey->m_registered = !error;
    // A missing display is no program's fault: only a refusal counts as taken.
    setTaken(id, m_keys ? error : std::nullopt);
    return hotkey;
}

bool Hotkeys::isRegistered(int id) const
{
    const auto it = m_entries.constFind(id);
    return it != m_entries.cend() && it->owner->registered();
}

void Hotkeys::release(GlobalHotkey& hotkey)
{
    const auto it = m_entries.find(hotkey.id());
    // The entry may already belong to a newer registration of the same id.
    if (it == m_entries.end() || it->owner != &hotkey)
        return;
    m_entries.erase(it);
    // Only a grab that succeeded is given back.
    if (m_keys && hotkey.registered())
        m_keys->ungrab(hotkey.id());
    setTaken(hotkey.id(), std::nullopt);
}

// A refusal stores takenText, not the grab's own error, and logs it once; a repeated refusal for
// the same id neither logs nor signals. A success signals only if an entry was actually removed.
void Hotkeys::setTaken(int id, std::optional<QString> error)
{
    if (error) {
        if (m_taken.value(id) == hotkey::takenText(id))
            return;
        m_taken.insert(id, hotkey::takenText(id));
        QTextStream(stderr) << "halyard: " << hotkey::takenText(id) << "\n";
    } else if (!m_taken.remove(id)) {
        return;
    }
    emit takenChanged();
}

void Hotkeys::startTap()
{
    // The detector is reset before input flows, so a half-seen press from an earlier run cannot
    // pair with a new one.
    m_tap.reset();
    m_tapRunning = true;
    updateRaw();
}

void Hotkeys::stopTap()
{
    m_tapRunning = false;
    m_tap.reset();
    updateRaw();
}

void Hotkeys::watchClicks(bool on)
{
    m_clicks = on;
    updateRaw();
}

void Hotkeys::updateRaw()
{
    // Raw input stays on while either the tap or click watching needs it.
    if (m_keys)
        m_keys->setRawInput(m_tapRunning || m_clicks);
}

} // namespace halyard
