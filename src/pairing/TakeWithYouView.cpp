/*
 * Builds the window that offers pairing a phone or a remote machine: a title, a two-tab segment
 * row and the chosen tab's page. Switching tabs deletes the row and the page and builds both
 * afresh with a new state object, so a tab's state does not outlive a switch. Both pages copy
 * through one CopyText, the desktop clipboard when the caller gives none.
 */
#include "TakeWithYouView.h"

#include "PairView.h"
#include "PairingWidgets.h"
#include "RemoteMachineView.h"
#include "model/AppModel.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halyard {

QString tabLabel(TakeWithYouView::Tab tab)
{
    return tab == TakeWithYouView::Tab::Phone ? QStringLiteral("Your phone") : QStringLiteral("A remote machine");
}

QWidget* centredPage(QWidget* page, QWidget* parent)
{
    // Between stretches, not by alignment: an aligned item is asked its
    // height for the whole row's width, so its wrapped sentences came out
    // short and were cut.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(page);
    layout->addStretch(1);
    return row;
}

CopyText desktopClipboard()
{
    return [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
}

TakeWithYouView::TakeWithYouView(AppModel& model, CopyText copy, QWidget* parent)
    : QWidget(parent), m_model(model), m_copy(copy ? std::move(copy) : desktopClipboard())
{
    const Palette& p = currentPalette();
    const PairingStyle& st = kPairingStyle;
    setAccessibleName(QStringLiteral("Take Halyard with you"));
    setAutoFillBackground(true);
    QPalette own = palette();
    own.setColor(QPalette::Window, p.bg);
    setPalette(own);
    setFixedWidth(st.windowWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(st.windowPadding, st.windowPadding, st.windowPadding, st.windowPadding);
    m_column->setSpacing(14);
    m_column->addWidget(pairingLabel(QStringLiteral("Take Halyard with you"), 18, p.text, this, QFont::DemiBold));
    // The stretch ends the column; showTab inserts the segment row at 1 and the page at 2, between
    // the title and this stretch.
    m_column->addStretch(1);
    showTab();
}

void TakeWithYouView::setTab(Tab tab)
{
    // Choosing the current tab rebuilds nothing, so its page and state are kept.
    if (tab == m_tab)
        return;
    m_tab = tab;
    showTab();
}

void TakeWithYouView::showTab()
{
    // Direct deletes are possible here because a tab click reaches setTab only through the queued
    // call below, after that click has been delivered.
    delete m_tabs;
    delete m_page;
    m_tabs = makeSegments({tabLabel(Tab::Phone), tabLabel(Tab::Machine)}, m_tab == Tab::Phone ? 0 : 1,
                          [this](int i) {
                              // Later: the click that caused this is still being delivered.
                              QMetaObject::invokeMethod(this, [this, i] { setTab(i == 0 ? Tab::Phone : Tab::Machine); },
                                                        Qt::QueuedConnection);
                          },
                          this);
    m_column->insertWidget(1, m_tabs);
    // The model must hold a client here; both kinds of page talk to it.
    ConnectorClient& client = *m_model.client();
    if (m_tab == Tab::Phone) {
        // The phone page sits between stretches (see centredPage); the remote-machine page takes
        // the column's full width.
        m_page = centredPage(new PairView(new PairState(client, m_copy), true), this);
        m_column->insertWidget(2, m_page);
    } else {
        m_page = new RemoteMachineView(new RemoteMachineState(client, m_copy), &m_model, this);
        m_column->insertWidget(2, m_page);
    }
}

} // namespace halyard
