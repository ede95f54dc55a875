#pragma once

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

namespace cleat {

struct SpawnResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1: killed by a signal or never ran
    QByteArray out;
    QByteArray err;

    bool ok() const { return started && !timedOut && exitCode == 0; }
};

// Where a started program's standard streams go; -1 keeps ours.
struct ChildStreams {
    int in = -1;
    QByteArray inFile; // opened read-only as its input instead of `in`
    int out = -1;
    int err = -1;
};

// Starts argv (looked up on PATH) directly, never through a shell, with no
// signal blocked; with ownGroup in a process group of its own, so a kill of
// -pid reaches whatever it starts. Returns the pid, or -1 with the error
// number in *error.
pid_t startProgram(const QStringList& argv, const ChildStreams& streams, bool ownGroup = false, int* error = nullptr);

// Runs argv (looked up on PATH) directly, never through a shell, feeding
// input on stdin. Output beyond maxOutput bytes per stream is dropped; past
// timeoutMs the child is killed.
SpawnResult spawnProgram(const QStringList& argv, int timeoutMs, const QByteArray& input = {},
                         qsizetype maxOutput = 4 << 20);

// The absolute path of a program on PATH, or empty.
QString findProgram(const QString& name);

// s as one word of a POSIX shell command line, in single quotes.
QString shellQuote(const QString& s);

} // namespace cleat
