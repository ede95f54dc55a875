#pragma once

// The card that hops out beside the bar when an agent finishes. It stands for
// the last finished item for 12 s: a tap on the card, a double tap of Alt
// (or Alt+Enter when the double tap is off) opens that item.

#include "bar/BarController.h"
#include "base/Clock.h"
#include "keys/Hotkeys.h"
#include "connector/Records.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace halyard {

class AppModel;
class BarController;
class GlobalHotkey;
class Hotkeys;
class KeyPanel;
class MascotUI;
class Prefs;

class MascotController final : public QObject {
    Q_OBJECT
public:
    explicit MascotController(AppModel& model, Prefs& prefs, Clock& clock = Clock::shared(),
                              QObject* parent = nullptr);
    ~MascotController() override;

    void setBar(BarController* bar);
    void setHotkeys(Hotkeys* hotkeys) { m_hotkeys = hotkeys; }

    MascotUI* ui() const { return m_ui; }
    KeyPanel* panel() const { return m_panel.get(); }
    const std::optional<Item>& current() const { return m_current; }
    bool hasHotkey() const { return bool(m_hotkey); }
    QRectF frame() const;

    // The items that just arrived.
    void show(const QList<Item>& items);
    // The double tap asks first: true when it opened the offered item.
    bool consumeTap();
    void open();

    std::function<void(const Item&)> onOpen;
    // The main screen's visible frame (tests replace it).
    std::function<std::optional<QRectF>()> visibleFrame;

private:
    void hide();
    void release();

    AppModel& m_model;
    Prefs& m_prefs;
    Clock& m_clock;
    MascotUI* m_ui;
    std::unique_ptr<KeyPanel> m_panel;
    QPointer<BarController> m_bar;
    QPointer<Hotkeys> m_hotkeys;
    std::optional<Item> m_current;
    std::unique_ptr<GlobalHotkey> m_hotkey;
    Timer m_hide;
    Timer m_release;
    Timer m_orderOut;
};

} // namespace halyard
