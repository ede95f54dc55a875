#pragma once

#include "PairingState.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace halyard {

class AppModel;

// The "Take Halyard with you" window's content: the phone tab and the
// remote-machine tab. Switching tabs makes the other tab afresh.
class TakeWithYouView final : public QWidget {
    Q_OBJECT
public:
    enum class Tab { Phone, Machine };

    // `copy` puts text on the clipboard (the desktop's when empty).
    TakeWithYouView(AppModel& model, CopyText copy = {}, QWidget* parent = nullptr);

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    QWidget* page() const { return m_page; }

private:
    void showTab();

    AppModel& m_model;
    CopyText m_copy;
    Tab m_tab = Tab::Machine;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_tabs = nullptr;
    QWidget* m_page = nullptr;
};

QString tabLabel(TakeWithYouView::Tab tab);

// A page narrower than the window, centred in a row of its own (its
// wrapped sentences then measured at its own width).
QWidget* centredPage(QWidget* page, QWidget* parent);

// The desktop clipboard, as plain text.
CopyText desktopClipboard();

} // namespace halyard
