#pragma once

// The agents list as assistive technology reads it: a tree of machines,
// their projects and their agents, whatever the pointer does. A machine is
// an item that says whether it is folded and folds on its action; a project
// offers to start a new agent; an agent's name says who and what
// ("heron, Add CSV export to invoices, waiting on you, billing-api on vm")
// and its actions are every one its row's buttons offer on hover. The rings,
// tiles and labels inside a row are left out: the name carries them.

#include "connector/Records.h"

#include <QString>

namespace halyard {

QString agentSpokenName(const Agent& agent, const QString& project, const QString& machine, qint64 nowMs);

// Installs the interfaces once per process; later calls do nothing.
void installListAccessible();

} // namespace halyard
