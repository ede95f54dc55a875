/*
 * Gates start-up on the connector's signature. `run` takes the executable and the signing check
 * from the injected members or their built-in defaults. On a refusal it stops that executable's
 * services first, then shows the modal alert. Each injected member replaces one outside effect.
 */
#include "LaunchCheck.h"

#include "CommandRunner.h"
#include "ConnectorServices.h"
#include "Signing.h"

#include <QApplication>
#include <QMessageBox>
#include <QTextStream>

namespace halyard {

namespace {

void showAlert(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, LaunchCheck::alertTitle(), LaunchCheck::alertTitle(), QMessageBox::Ok);
    box.setInformativeText(message);
    box.setAccessibleName(LaunchCheck::alertTitle());
    box.exec();
}

} // namespace

bool LaunchCheck::run() const
{
    const auto program = executable ? executable() : cleatExecutable();
    if (!program)
        return true; // nothing to check; a run later reports the missing file
    const Signing& check = signing ? *signing : Signing::builtIn();
    const auto failure = check.check(*program);
    if (!failure)
        return true;
    // Only a positive integer value prints the refusal to stderr; an unset or non-numeric variable
    // reads as 0.
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        QTextStream(stderr) << "halyard: connector refused: " << failure->errorDescription << "\n";
    (stopServices ? stopServices : services::stopServicesOf)(*program);
    (alert ? alert : showAlert)(failure->errorDescription);
    return false;
}

} // namespace halyard
