#pragma once

#include "PairingState.h"
#include "PairingWidgets.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace halyard {

class AppModel;

// "A remote machine": an invitation and four ways to run it there, then the
// line that says the machine has joined.
class RemoteMachineView final : public RebuiltView {
    Q_OBJECT
public:
    // With a model the view starts at once (invitation, hosts, the watch);
    // renders pass none and set the state themselves.
    RemoteMachineView(RemoteMachineState* state, AppModel* model, QWidget* parent = nullptr);

    RemoteMachineState& state() const { return *m_state; }

private:
    void rebuild() override;
    QWidget* methodContent(QWidget* parent);

    QPointer<RemoteMachineState> m_state;
    QVBoxLayout* m_column = nullptr;
    QString m_typedHost; // the host box's text between rebuilds
};

// The explanation above each method's content.
QString methodExplanation(RemoteMachineState::Method m);
// The arrival line.
QString connectedText(const QString& machine);

} // namespace halyard
