#pragma once

#include "SetupPreset.h"

#include <QList>
#include <QString>

#include <optional>

// The setup window's texts and checks: pure functions of its fields.
namespace halyard::setup {

using Mode = SetupPreset::Mode;

// Picker order.
const QList<Mode>& modes();
QString modeTitle(Mode mode);

QString title(bool replacing);
QString buttonText(bool replacing);
QString subtitle();
QString replacingWarning();
QString localDetails();
QString relayDetails();
QString joinDetails();
QString relayPlaceholder();
QString codePlaceholder();

// Trimmed of spaces and tabs only (the relay address and the button rule).
QString trimBlanks(const QString& text);
// The name this computer has when the user types none.
QString defaultName();

// The button is enabled: never while busy; in `relay` mode only with an
// address, in `join` mode only with a code. An empty name is fine.
bool canSubmit(Mode mode, const QString& relay, const QString& code, bool busy);

constexpr int kMaxRelayLength = 2048;
constexpr int kMaxNameLength = 64;
constexpr int kMaxCodeLength = 4096;

// What is wrong with the typed fields of this mode, in one sentence, before
// any command runs; none when they may go to the connector.
std::optional<QString> inputProblem(Mode mode, const QString& relay, const QString& code, const QString& name);

} // namespace halyard::setup
