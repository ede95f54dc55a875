#pragma once

#include <QByteArray>
#include <QStringList>

namespace cleat {

struct SpawnResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1: killed by a signal or never ran
    QByteArray out;
    QByteArray err;

    bool ok() const { return started && !timedOut && exitCode == 0; }
};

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
