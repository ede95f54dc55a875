#pragma once

#include "base/Clock.h"
#include "connector/Records.h"
#include "peek/PeekLogic.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QWidget;

namespace halyard {

class AppModel;
class KeyPanel;
class PeekLoader;

// What the peek reads from the desktop; tests replace every part.
struct PeekEnvironment {
    std::function<QPoint()> pointer;                     // default: QCursor::pos()
    std::function<QList<peek::ScreenArea>()> screens;    // default: the desktop's, main screen first
    std::function<void(const QJsonObject&, std::function<void(std::optional<QByteArray>, int)>)>
        request; // api/peek; default: through the model's client

    static PeekEnvironment desktop(PeekEnvironment partial = {});
};

// Shows the hover peek beside the agents list after the pointer rests on a
// row, switches it at once between rows, hides it once the pointer has left
// both the row and the panel, and pops agents out into windows of their own,
// each with its own loader, forgotten when closed.
class PeekController final : public QObject {
    Q_OBJECT
public:
    explicit PeekController(AppModel* model, PeekEnvironment env = {}, QObject* parent = nullptr);
    ~PeekController() override;

    // The agents list's row under the pointer (entered or left).
    void hover(const Agent& agent, bool hovering);
    // Cancels what is pending and hides the hover panel.
    void hide();
    // Opens the agent in a window of its own.
    void popOut(const QString& agentID);

    KeyPanel* panel() const { return m_panel.get(); }
    PeekLoader* loader() const { return m_loader; }
    const std::optional<QString>& shownID() const { return m_shownID; }
    bool isShown() const;
    // The hover panel's frame while it is on screen.
    std::optional<QRectF> visibleFrame() const;
    bool isShowPending() const { return m_showWork.isActive(); }
    bool isHideCheckPending() const { return m_hideWork.isActive(); }

    // The popped-out windows and their loaders.
    QList<QWidget*> poppedWindows() const;
    PeekLoader* loaderOf(QWidget* window) const;

    // Set by the bar: the agents panel's frame while it is visible.
    std::function<std::optional<QRectF>()> anchor;
    // Set by the bar: Talk, listening, aimed at the agent (after the peek hid).
    std::function<void(const QString& agentID)> onTalk;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const Agent& agent);
    void scheduleHideCheck();
    void hideCheck();
    void talk(const QString& agentID);
    void forget(QWidget* window);
    QWidget* makeContent(const QString& agentID, PeekLoader& loader, bool popped);

    AppModel* m_model;
    PeekEnvironment m_env;
    std::unique_ptr<KeyPanel> m_panel;
    PeekLoader* m_loader;
    Timer m_showWork;
    Timer m_hideWork;
    std::optional<QString> m_shownID;
    QRectF m_frame;
    std::map<QWidget*, PeekLoader*> m_popped;
};

} // namespace halyard
