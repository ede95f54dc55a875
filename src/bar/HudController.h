#pragma once

#include "bar/BarController.h"
#include "base/Clock.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace halyard {

class AppModel;
class KeyPanel;

// Shows the model's notice or confirmation as a pill beside the bar; the
// pill never takes the focus or a click.
class HudController final : public QObject {
    Q_OBJECT
public:
    explicit HudController(AppModel& model, QObject* parent = nullptr);
    ~HudController() override;

    void setBar(BarController* bar);
    KeyPanel* panel() const { return m_panel.get(); }
    void update(bool shown);
    QRectF frame() const;
    // The pill is on its way out; the panel hides when it has gone.
    bool isLeaving() const { return m_hide.isActive(); }

    // The main screen's visible frame (tests replace it).
    std::function<std::optional<QRectF>()> visibleFrame;

private:
    AppModel& m_model;
    std::unique_ptr<KeyPanel> m_panel;
    QPointer<BarController> m_bar;
    Timer m_hide;
};

} // namespace halyard
