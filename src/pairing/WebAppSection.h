#pragma once

#include "PairingState.h"
#include "PairingWidgets.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace halyard {

// Where the "How to set it up" link leads.
QString browserAppHelpUrl();

// Whether this computer's mesh runs on its own relay (mesh.json's
// "local_relay"); picks the message for a missing browser app address.
bool meshRelayIsLocal();

// "Use Halyard in a browser": how the browser app is served, the switch
// between the public copy and private serving, and one-time pairing links.
// Its own widget; the settings window places it.
class WebAppSection final : public RebuiltView {
    Q_OBJECT
public:
    WebAppSection(WebAppSectionState* state, std::function<bool()> relayIsLocal = meshRelayIsLocal,
                  bool load = true, QWidget* parent = nullptr);

    WebAppSectionState& state() const { return *m_state; }

private:
    void rebuild() override;

    QPointer<WebAppSectionState> m_state;
    std::function<bool()> m_relayIsLocal;
    QVBoxLayout* m_column = nullptr;
};

} // namespace halyard
