#pragma once

#include "Procs.h"
#include "Tmux.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace cleat {

// An agent program found running on this computer.
struct FoundAgent {
    QString id;   // stable for the pane's life, or the process's outside tmux
    QString kind;
    qint64 pid = 0;
    QString cwd;
    std::optional<TmuxPane> pane;
    QString source;   // "tmux", or the terminal it runs in
    QString readOnly; // why it can't be written to; empty in a pane
    QString title;

    bool operator==(const FoundAgent&) const = default;
};

// The agents among the processes: the first agent program under each pane,
// then the user's other agent programs that no other agent started.
QList<FoundAgent> findAgents(const QList<TmuxPane>& panes, const QList<ProcInfo>& procs, uint uid,
                             const QString& hostName);

// The agent's id for a pane of a server; the same on every poll.
QString paneAgentId(const TmuxPane& pane);

// A readable name unique among the taken ones: the project folder's name,
// numbered from 2 when repeated.
QString uniqueName(const QString& cwd, const QString& kind, const QSet<QString>& taken);

} // namespace cleat
