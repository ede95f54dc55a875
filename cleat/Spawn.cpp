/*
 * Starts child programs without a shell. startProgram wraps posix_spawnp with optional redirection
 * of the three standard streams, an empty signal mask and an optional new process group.
 * spawnProgram builds on it with three pipes and one poll loop that feeds input, collects output
 * up to a cap, enforces a deadline and reaps the child. findProgram searches PATH and shellQuote
 * quotes one word for sh.
 */
#include "Spawn.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace cleat {

namespace {

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

pid_t startProgram(const QStringList& argv, const ChildStreams& streams, bool ownGroup, int* error)
{
    if (argv.isEmpty()) {
        if (error)
            *error = ENOENT;
        return -1;
    }
    // store owns the encoded strings so the pointers in args stay valid until posix_spawnp
    // returns; args ends with the null entry exec needs.
    std::vector<QByteArray> store;
    for (const QString& a : argv)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& a : store)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // inFile takes precedence over in when both are given.
    if (!streams.inFile.isEmpty())
        posix_spawn_file_actions_addopen(&fa, 0, streams.inFile.constData(), O_RDONLY, 0);
    else if (streams.in >= 0)
        posix_spawn_file_actions_adddup2(&fa, streams.in, 0);
    if (streams.out >= 0)
        posix_spawn_file_actions_adddup2(&fa, streams.out, 1);
    if (streams.err >= 0)
        posix_spawn_file_actions_adddup2(&fa, streams.err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The connector blocks SIGINT and SIGTERM for its own waiting; children must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, so rc is what goes to
    // *error.
    const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error)
            *error = rc;
        return -1;
    }
    return pid;
}

SpawnResult spawnProgram(const QStringList& argv, int timeoutMs, const QByteArray& input, qsizetype maxOutput)
{
    SpawnResult r;
    if (argv.isEmpty())
        return r;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // O_CLOEXEC keeps these pipes out of every child except as the dup2 copies on 0, 1 and 2,
    // which do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        for (int* p : {in, out, err}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        return r;
    }
    const pid_t pid = startProgram(argv, {.in = in[0], .out = out[1], .err = err[1]});
    // The parent drops the child's ends at once; otherwise its reads would never see end of file
    // after the child exits.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    if (pid < 0) {
        closeFd(in[1]);
        closeFd(out[0]);
        closeFd(err[0]);
        return r;
    }
    r.started = true;

    qsizetype written = 0;
    // Empty input closes the child's stdin at once so it sees end of file; otherwise writes are
    // non-blocking so a full pipe cannot stall the loop past the deadline.
    if (input.isEmpty())
        closeFd(in[1]);
    else
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[16384];
    // The loop lasts while stdout or stderr is open; unwritten input alone does not keep it going.
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        // owners maps each poll entry back to its variable, so closeFd sets that variable to -1
        // and the next round leaves it out.
        int* owners[3];
        for (int* fd : {&out[0], &err[0]})
            if (*fd >= 0) {
                fds[n] = {*fd, POLLIN, 0};
                owners[n++] = fd;
            }
        if (in[1] >= 0) {
            fds[n] = {in[1], POLLOUT, 0};
            owners[n++] = &in[1];
        }
        const int ready = ::poll(fds, nfds_t(n), int(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && ready > 0; ++i) {
            if (!fds[i].revents)
                continue;
            int& fd = *owners[i];
            if (&fd == &in[1]) {
                const ssize_t w = ::write(fd, input.constData() + written, size_t(input.size() - written));
                if (w > 0)
                    written += w;
                if (w < 0 && errno != EAGAIN)
                    closeFd(fd);
                if (written >= input.size())
                    closeFd(fd);
                continue;
            }
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got <= 0) {
                if (got == 0 || errno != EINTR)
                    closeFd(fd);
                continue;
            }
            QByteArray& sink = &fd == &out[0] ? r.out : r.err;
            // Past the cap reading goes on but the data is dropped, so the child never blocks on a
            // full pipe: with 4,190,000 bytes kept and the 4 MiB default, only 4,304 more bytes
            // are kept.
            if (sink.size() < maxOutput)
                sink.append(buf, qsizetype(std::min<qsizetype>(got, maxOutput - sink.size())));
        }
    }
    closeFd(in[1]);
    closeFd(out[0]);
    closeFd(err[0]);
    // Only a timeout kills the child; waitpid then reaps it, retrying on EINTR, and a death by
    // signal gives exitCode -1.
    if (r.timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

QString findProgram(const QString& name)
{
    // A name with a slash is checked as given and returned unchanged, not made absolute.
    if (name.contains(QLatin1Char('/')))
        return QFileInfo(name).isExecutable() ? name : QString();
    // Empty PATH entries are skipped rather than read as the current folder.
    const QStringList dirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& d : dirs) {
        const QFileInfo f(QDir(d).filePath(name));
        if (f.isFile() && f.isExecutable())
            return f.absoluteFilePath();
    }
    return {};
}

QString shellQuote(const QString& s)
{
    QString out = s;
    // Each quote closes the quoted word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace cleat
