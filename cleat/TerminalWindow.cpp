#include "TerminalWindow.h"

#include "Procs.h"
#include "Spawn.h"

#include <QFile>

namespace cleat {

namespace {

constexpr int kMaxAncestors = 16;
constexpr int kXdotoolMs = 2000;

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
    for (int i = 0; i < kMaxAncestors && pid > 1; ++i, pid = parentOf(pid)) {
        const SpawnResult found = spawnProgram(
            {xdotool, QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            kXdotoolMs);
        const QStringList windows = QString::fromLatin1(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (windows.isEmpty())
            continue;
        bool number = false;
        const QString window = windows.first().trimmed();
        window.toULongLong(&number);
        // One terminal program with several windows: which shows tmux is unknown.
        if (windows.size() > 1 || !number) {
            *why = QStringLiteral("its terminal has several windows, so none was brought forward");
            return false;
        }
        // A window manager takes activation; a bare X server takes raise and focus.
        if (spawnProgram({xdotool, QStringLiteral("windowactivate"), window}, kXdotoolMs).ok())
            return true;
        if (spawnProgram({xdotool, QStringLiteral("windowraise"), window}, kXdotoolMs).ok()
            && spawnProgram({xdotool, QStringLiteral("windowfocus"), window}, kXdotoolMs).ok())
            return true;
        *why = QStringLiteral("its terminal window didn't come forward");
        return false;
    }
    *why = QStringLiteral("no window of its terminal was found on this display");
    return false;
}

} // namespace cleat
