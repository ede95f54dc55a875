#pragma once

// How the application's own drawn widgets present themselves to assistive
// technology (the AT-SPI bridge reads these through Qt): pictures are images
// with a name, or left out when they only decorate; text painted by hand
// reads as text; a clickable text is a button; an Inbox card is an entry of
// a list; a menu entry can carry a spoken name of its own.

#include <QString>

class QAction;

namespace halyard {

// Installs the interfaces once per process; later calls do nothing.
void installAccessibleParts();

// The name a screen reader says for a menu entry instead of its label.
void setSpokenName(QAction* action, const QString& name);
QString spokenName(const QAction* action);

} // namespace halyard
