#pragma once

#include "PairingState.h"
#include "PairingWidgets.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace halyard {

// "Your phone": a one-time pairing link for the phone app as a QR code, or
// the offer to share a relay that only this computer can reach.
class PairView final : public RebuiltView {
    Q_OBJECT
public:
    // Asks for a code at once unless `request` is false (renders set the state).
    PairView(PairState* state, bool request = true, QWidget* parent = nullptr);

    PairState& state() const { return *m_state; }

private:
    void rebuild() override;

    QPointer<PairState> m_state;
    QVBoxLayout* m_column = nullptr;
};

// The sentence shown in place of a QR code for a link no phone can scan.
QString unscannableLinkText(const QString& link);

} // namespace halyard
