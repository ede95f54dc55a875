/*
 * Builds the confirmation for switching relay mode and shows it as a modal box. On Continue it
 * queues a request to reopen setup with that mode, marked as replacing.
 */
#include "RelaySwitch.h"

#include <QMessageBox>
#include <QPushButton>

namespace halyard {

RelaySwitch RelaySwitch::forMode(SetupPreset::Mode mode)
{
    const QString paired = QStringLiteral(" Your phone and other computers must be paired again afterwards; your settings and "
                                          "integrations on this computer stay as they are.");
    // Any mode other than Relay, Join included, gets the local-relay wording.
    if (mode == SetupPreset::Mode::Relay)
        return {QStringLiteral("Switch to your own relay?"),
                QStringLiteral("This creates a new connection on a relay you run.") + paired};
    return {QStringLiteral("Switch to Just this computer?"),
            QStringLiteral("This computer will run its own relay and create a new connection on it.") + paired};
}

void RelaySwitch::answer(SetupPreset::Mode mode, bool continued)
{
    if (continued)
        SetupRequests::shared().postOpenSetup(SetupPreset{mode, true});
}

void RelaySwitch::confirm(SetupPreset::Mode mode)
{
    const RelaySwitch texts = forMode(mode);
    QMessageBox box(QMessageBox::Information, texts.title, texts.title);
    box.setInformativeText(texts.text);
    QPushButton* go = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(go);
    box.exec();
    // Comparing with `go` means any other way of closing the box counts as Cancel.
    answer(mode, box.clickedButton() == go);
}

} // namespace halyard
