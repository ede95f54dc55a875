#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace halyard {

// The application's user defaults: an INI file at
// $XDG_CONFIG_HOME/halyard/halyard.conf (~/.config when unset). Readers apply
// their own default when a key is absent; nothing is registered. Typed
// reads and writes of the known keys go through Prefs.
namespace defaults {

QString path();

// Points a plain QSettings() at the same file (organisation and application
// "halyard", native format), for code that constructs its own.
void install();

// A handle on the file; instances of one process share one cache.
std::unique_ptr<QSettings> open();

} // namespace defaults
} // namespace halyard
