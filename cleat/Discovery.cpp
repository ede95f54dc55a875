/*
 * Matches tmux panes and the process list to running agent programs and gives them ids and names.
 * findAgents indexes the processes by pid and by parent, and marks as agents the processes of the
 * given uid that agentKind accepts. It then walks each pane's process tree breadth first to pick
 * that pane's agent. Agent processes reached from no pane are reported read-only, unless an
 * ancestor is another agent or a tmux server behind one of the listed panes. paneAgentId builds
 * the id of a pane's agent, and uniqueName turns a working directory into a display name that is
 * not yet taken.
 */
#include "Discovery.h"

#include <QCryptographicHash>
#include <QSet>

namespace cleat {

namespace {

// Terminal programs by their process name, as the user knows them.
QString terminalName(const QString& comm)
{
    // Both tmux-style spellings of a terminal map to one display name; a process name not in the
    // table gives an empty string, which callers read as "no known terminal".
    static const QHash<QString, QString> names{
        {QStringLiteral("gnome-terminal-"), QStringLiteral("GNOME Terminal")},
        {QStringLiteral("gnome-terminal-server"), QStringLiteral("GNOME Terminal")},
        {QStringLiteral("konsole"), QStringLiteral("Konsole")},
        {QStringLiteral("xterm"), QStringLiteral("xterm")},
        {QStringLiteral("uxterm"), QStringLiteral("xterm")},
        {QStringLiteral("alacritty"), QStringLiteral("Alacritty")},
        {QStringLiteral("kitty"), QStringLiteral("kitty")},
        {QStringLiteral("wezterm-gui"), QStringLiteral("WezTerm")},
        {QStringLiteral("foot"), QStringLiteral("foot")},
        {QStringLiteral("xfce4-terminal"), QStringLiteral("Xfce Terminal")},
        {QStringLiteral("tilix"), QStringLiteral("Tilix")},
        {QStringLiteral("terminator"), QStringLiteral("Terminator")},
        {QStringLiteral("urxvt"), QStringLiteral("urxvt")},
        {QStringLiteral("st"), QStringLiteral("st")},
        {QStringLiteral("code"), QStringLiteral("VS Code")},
        {QStringLiteral("sshd"), QStringLiteral("ssh")},
        {QStringLiteral("screen"), QStringLiteral("screen")},
    };
    return names.value(comm);
}

// Strips leading characters that are not letters or digits, so "✳ Fixing tests" becomes "Fixing
// tests". It falls back to the session name when nothing is left, or when the title is only the
// host name, checked both before and after cleanup.
QString paneTitle(const TmuxPane& p, const QString& hostName)
{
    // Programs often lead their title with a status glyph.
    QString t = oneLine(p.title);
    while (!t.isEmpty() && !t.front().isLetterOrNumber())
        t.remove(0, 1);
    if (t.isEmpty() || t == hostName || p.title == hostName)
        return oneLine(p.session);
    return t;
}

} // namespace

QString paneAgentId(const TmuxPane& pane)
{
    // The newline keeps the socket path and the server pid apart in the hashed text; the same
    // socket under a restarted server gets a new pid and so new ids.
    const QByteArray server = (pane.socket + QLatin1Char('\n') + QString::number(pane.serverPid)).toUtf8();
    const QByteArray h = QCryptographicHash::hash(server, QCryptographicHash::Sha1).toHex().left(6);
    // Six hex digits of the SHA-1, then the pane id without its first character: pane "%12" gives
    // "tmux-<6 hex>-12".
    return QStringLiteral("tmux-%1-%2").arg(QString::fromLatin1(h), pane.id.mid(1));
}

QList<FoundAgent> findAgents(const QList<TmuxPane>& panes, const QList<ProcInfo>& procs, uint uid,
                             const QString& hostName)
{
    // Pointers into procs, valid for the whole call because procs is not changed here.
    QHash<qint64, const ProcInfo*> byPid;
    for (const ProcInfo& p : procs)
        byPid.insert(p.pid, &p);
    const auto kids = childrenOf(procs);
    // Only processes owned by uid are agent candidates; others can still be walked as parents and
    // children.
    QHash<qint64, QString> kinds;
    for (const ProcInfo& p : procs)
        if (p.uid == uid)
            if (const auto k = agentKind(p))
                kinds.insert(p.pid, *k);

    QList<FoundAgent> found;
    QSet<qint64> inPanes;
    for (const TmuxPane& pane : panes) {
        // Breadth first, so the agent nearest the pane wins over the ones it starts.
        QList<qint64> queue{pane.pid};
        std::optional<qint64> agent;
        for (qsizetype i = 0; i < queue.size(); ++i) {
            const qint64 pid = queue[i];
            // Every descendant is recorded even after the agent is found, so agents it started are
            // not reported again below as strangers.
            inPanes.insert(pid);
            if (!agent && kinds.contains(pid))
                agent = pid;
            queue += kids.value(pid);
        }
        if (!agent)
            continue;
        const ProcInfo* p = byPid.value(*agent);
        FoundAgent a;
        a.id = paneAgentId(pane);
        a.kind = kinds.value(*agent);
        a.pid = *agent;
        // If the process is unknown or its cwd is empty, the pane's own path is used.
        a.cwd = p && !p->cwd.isEmpty() ? p->cwd : pane.path;
        a.pane = pane;
        a.source = QStringLiteral("tmux");
        a.title = paneTitle(pane, hostName);
        found << a;
    }

    // Pids of the tmux servers behind the listed panes, used to tell panes missed by this listing
    // from panes of unknown servers.
    QSet<qint64> servers;
    for (const TmuxPane& pane : panes)
        servers.insert(pane.serverPid);
    for (const ProcInfo& p : procs) {
        if (!kinds.contains(p.pid) || inPanes.contains(p.pid))
            continue;
        QString terminal;
        bool underAgent = false;
        bool underTmux = false;
        bool underKnownServer = false;
        QSet<qint64> visited;
        // Walks up the parents until pid 1 or lower, an unknown pid, or a pid already seen, which
        // stops a parent loop from spinning forever.
        for (qint64 up = p.ppid; up > 1 && !visited.contains(up); ) {
            visited.insert(up);
            const ProcInfo* a = byPid.value(up);
            if (!a)
                break;
            if (kinds.contains(up))
                underAgent = true;
            // Any ancestor whose name starts with "tmux" counts as tmux; it is a known server only
            // when its pid is one of the listed panes' servers.
            if (a->comm.startsWith(QLatin1String("tmux"))) {
                underTmux = true;
                underKnownServer = underKnownServer || servers.contains(up);
            }
            // The nearest recognised terminal ancestor wins; farther ones are not looked up.
            if (terminal.isEmpty())
                terminal = terminalName(a->comm);
            up = a->ppid;
        }
        // A pane of a server we list that opened after the listing: it is
        // found as a pane next round, not as a stranger now.
        if (underAgent || underKnownServer)
            continue;
        FoundAgent a;
        // Pid plus start time, so a reused pid later gives a different id.
        a.id = QStringLiteral("proc-%1-%2").arg(p.pid).arg(p.started);
        a.kind = kinds.value(p.pid);
        a.pid = p.pid;
        a.cwd = p.cwd;
        if (underTmux) {
            a.source = QStringLiteral("tmux");
            a.readOnly = QStringLiteral("It runs in a tmux server Halyard doesn't know; start the connector with "
                                        "--tmux-socket to reach it.");
        } else {
            a.source = terminal.isEmpty() ? QStringLiteral("terminal") : terminal;
            a.readOnly = QStringLiteral("It runs in %1, outside tmux, so Halyard can't type into it.")
                             .arg(terminal.isEmpty() ? QStringLiteral("a terminal") : terminal);
        }
        // Last path segment of the cwd: "/home/u/proj" gives "proj". A trailing slash gives an
        // empty title here, unlike in uniqueName.
        a.title = a.cwd.section(QLatin1Char('/'), -1);
        found << a;
    }
    return found;
}

QString uniqueName(const QString& cwd, const QString& kind, const QSet<QString>& taken)
{
    // SectionSkipEmpty ignores a trailing slash, so "/home/u/proj/" still gives "proj"; the result
    // goes through oneLine with 60.
    QString base = oneLine(cwd.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty), 60);
    if (base.isEmpty())
        base = kind;
    if (!taken.contains(base))
        return base;
    // Numbering starts at 2: with "proj" and "proj 2" taken, the result is "proj 3". taken is
    // finite, so the loop ends.
    for (int n = 2;; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

} // namespace cleat
