/*
 * Holds the mascot card's state, whether it is out and which card it shows, for MascotView and
 * MascotController to share through signals.
 */
#pragma once

// The mascot card's observable state: whether it is out, and what it shows.

#include "mascot/MascotLogic.h"

#include <QObject>

namespace halyard {

class MascotUI final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool out READ out WRITE setOut NOTIFY outChanged)
public:
    explicit MascotUI(QObject* parent = nullptr) : QObject(parent) {}

    bool out() const { return m_out; }
    const MascotCard& card() const { return m_card; }

    void setOut(bool v)
    {
        // Signals only on a change, so show() must set false and then true to restart the slide.
        if (v == m_out)
            return;
        m_out = v;
        emit outChanged();
    }
    void setCard(const MascotCard& v)
    {
        if (v == m_card)
            return;
        m_card = v;
        emit cardChanged();
    }

signals:
    void outChanged();
    void cardChanged();

private:
    bool m_out = false;
    // The default card shows the Alt Alt caps, with kind "claude" and tarn true.
    MascotCard m_card{.keys = mascotKeys(true)};
};

} // namespace halyard
