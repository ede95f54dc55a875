/*
 * Finds and brings forward the X window of the terminal a process runs in. It walks up the parent
 * chain through /proc stat and asks xdotool for visible windows owned by each pid. The first
 * ancestor with exactly one window is activated, falling back to raise plus focus; an ancestor
 * with several windows ends the search. The entire walk shares one 3-second budget.
 */
#include "TerminalWindow.h"

#include "Procs.h"
#include "Spawn.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

namespace cleat {

namespace {

// How many steps up the parent chain are tried.
constexpr int kMaxAncestors = 16;
// The whole search, so a stuck X server can't hold the action for long.
constexpr qint64 kLimitMs = 3000;

// Returns 0 when the stat file can't be read or parsed, which ends the walk because the loop needs
// pid > 1.
qint64 parentOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const auto p = parseStat(f.readAll());
    return p ? p->ppid : 0;
}

} // namespace

bool raiseTerminalOf(qint64 pid, QString* why)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        *why = QStringLiteral("no X display is known here to bring its terminal forward on");
        return false;
    }
    const QString xdotool = findProgram(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) {
        *why = QStringLiteral("bringing its terminal forward needs xdotool");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Never below 1 ms, so each xdotool call still gets a positive timeout after the budget runs
    // out.
    const auto left = [&] { return int(std::max<qint64>(1, kLimitMs - clock.elapsed())); };
    for (int i = 0; i < kMaxAncestors && pid > 1 && clock.elapsed() < kLimitMs; ++i, pid = parentOf(pid)) {
        const SpawnResult found = spawnProgram(
            {xdotool, QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            left());
        const QStringList windows = QString::fromLatin1(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (windows.isEmpty())
            continue;
        // One terminal program with several windows: which shows tmux is unknown.
        if (windows.size() > 1) {
            *why = QStringLiteral("its terminal has several windows, so none was brought forward");
            return false;
        }
        bool number = false;
        // The id is turned back into a number so only digits reach xdotool; a line that isn't a
        // number moves on to the parent.
        const QString window = QString::number(windows.first().trimmed().toULongLong(&number));
        if (!number)
            continue;
        // A window manager takes activation; a bare X server takes raise and focus.
        if (spawnProgram({xdotool, QStringLiteral("windowactivate"), window}, left()).ok())
            return true;
        if (spawnProgram({xdotool, QStringLiteral("windowraise"), window}, left()).ok()
            && spawnProgram({xdotool, QStringLiteral("windowfocus"), window}, left()).ok())
            return true;
        *why = QStringLiteral("its terminal window didn't come forward");
        return false;
    }
    *why = QStringLiteral("no window of its terminal was found on this display");
    return false;
}

} // namespace cleat
