/*
 * Runs installs of the connector on other hosts over ssh, each in a background thread under a
 * random hex id. start builds the ssh command line from sshArguments and remoteScript, records a
 * Job under the mutex and starts a thread that runs Impl::run. run pipes the connector in as ssh's
 * input, gathers ssh's merged output, enforces the time limit and ends with finish, which sets
 * done and wakes wait. look takes a snapshot and wait blocks on the condition variable. stop sets
 * stopping, which run checks at least every 200 ms, then joins every thread.
 */
#include "SshInstall.h"

#include "Spawn.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cleat {

namespace {

// Cap on a job's kept output, 256 KiB; append trims from the front.
constexpr qsizetype kMaxOutput = 256 * 1024;
// start refuses a new run while this many jobs are not done.
constexpr int kMaxRunning = 2;
// Once order holds this many ids, start evicts the oldest finished job; with at most two running,
// at least 14 of 16 are done, so one is always found.
constexpr int kMaxKept = 16;

// Same "sysname machine" shape that the remote script builds from uname -s and uname -m, so the
// two compare as plain strings.
QString machineKind()
{
    struct utsname u{};
    ::uname(&u);
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(u.sysname), QString::fromLatin1(u.machine));
}

// What ssh's own words mean, for the error line. The words stay in the output.
QString sshFailure(const QString& host, const QString& output, int exitCode)
{
    // Checked before the generic verification failure, so the more specific cause wins when both
    // lines appear.
    if (output.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")))
        return QStringLiteral("%1's host key has changed since you last connected, so nothing was run. Check why "
                              "before you edit ~/.ssh/known_hosts.")
            .arg(host);
    if (output.contains(QLatin1String("Host key verification failed")))
        return QStringLiteral("%1's host key isn't known yet, so nothing was run. Connect once with ssh in a "
                              "terminal to check and accept it.")
            .arg(host);
    if (output.contains(QLatin1String("Permission denied")))
        return QStringLiteral("%1 didn't accept your ssh key (ssh runs without asking for a password).").arg(host);
    // 255 is the status ssh itself exits with on its own errors; anything else comes from the
    // remote script, such as 3 for a wrong machine kind, or is -1 when ssh ended on a signal.
    if (exitCode == 255)
        return QStringLiteral("ssh couldn't connect to %1.").arg(host);
    return QStringLiteral("The installation on %1 failed (exit status %2).").arg(host).arg(exitCode);
}

} // namespace

struct SshInstalls::Impl {
    Options options;

    // Shared between the map and the run thread; output, error, done and pid are read and written
    // only under mu.
    struct Job {
        QString host;
        QByteArray output;
        QString error;
        bool done = false;
        // Set by run once ssh has started and reset to -1 by finish.
        pid_t pid = -1;
        std::thread thread;
        // Set in start before the thread exists, so the time limit also counts thread startup.
        std::chrono::steady_clock::time_point started;
    };
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<QString, std::shared_ptr<Job>> jobs;
    // Insertion order of ids, used by start to find the oldest finished job.
    std::vector<QString> order; // oldest first
    // Read by run without the lock on every loop pass.
    std::atomic<bool> stopping{false};

    // Locks because look and wait read output at the same time. Example: 250 KiB kept plus an 8
    // KiB read makes 258 KiB, so the first 2 KiB are dropped.
    void append(Job& job, const QByteArray& bytes)
    {
        std::lock_guard lock(mu);
        job.output += bytes;
        // Only the end of a long run is kept: that is where the answer is.
        if (job.output.size() > kMaxOutput)
            job.output.remove(0, job.output.size() - kMaxOutput);
    }

    // Notifies after releasing the lock, so woken waiters can take mu at once.
    void finish(Job& job, const QString& error)
    {
        {
            std::lock_guard lock(mu);
            job.error = error;
            job.done = true;
            job.pid = -1;
        }
        cv.notify_all();
    }

    // stdout and stderr share one pipe, so the output keeps ssh's own order. Every exit path calls
    // finish, which wait relies on.
    void run(const std::shared_ptr<Job>& job, const QStringList& argv)
    {
        int out[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0)
            return finish(*job, QStringLiteral("Couldn't start ssh: no pipe."));
        // The connector itself goes over the connection as ssh's input.
        // This very program unless told otherwise (serve may run without a QCoreApplication).
        const QByteArray connector = options.connector.isEmpty() ? QByteArray("/proc/self/exe")
                                                                 : options.connector.toLocal8Bit();
        // A group of its own, so the limit stops whatever ssh started too.
        int rc = 0;
        const pid_t pid = startProgram(argv, {.inFile = connector, .out = out[1], .err = out[1]}, true, &rc);
        ::close(out[1]);
        if (pid < 0) {
            ::close(out[0]);
            // Decides which message to give: ssh missing from the machine, or a failed start with
            // the errno rc.
            if (findProgram(options.ssh).isEmpty())
                return finish(*job, QStringLiteral("ssh isn't installed on this computer."));
            return finish(*job, QStringLiteral("Couldn't start ssh: %1.").arg(QString::fromLocal8Bit(std::strerror(rc))));
        }
        {
            std::lock_guard lock(mu);
            job->pid = pid;
        }

        const auto deadline = job->started + options.limit;
        bool timedOut = false;
        char buf[8192];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // On a stop request the run is not counted as timed out, so the message names the
            // shutdown instead.
            if (left.count() <= 0 || stopping) {
                timedOut = !stopping;
                break;
            }
            pollfd fd{out[0], POLLIN, 0};
            // Waits at most 200 ms so a stop is seen promptly. Example: 1500 ms left waits 200; 50
            // ms left waits 50.
            const int ready = ::poll(&fd, 1, int(std::min<qint64>(left.count(), 200)));
            if (ready < 0 && errno != EINTR)
                break;
            // Zero is a poll timeout and EINTR a signal; both go back to the deadline check.
            if (ready <= 0)
                continue;
            const ssize_t got = ::read(out[0], buf, sizeof buf);
            if (got <= 0)
                break; // every writer has closed: ssh is done
            append(*job, QByteArray(buf, got));
        }
        ::close(out[0]);
        // SIGTERM to the whole group, up to 20 checks 50 ms apart (about 1 s) for it to exit, then
        // SIGKILL.
        if (timedOut || stopping) {
            ::kill(-pid, SIGTERM);
            for (int i = 0; i < 20 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(-pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (timedOut) {
            // Whole seconds, rounded down; the max makes a 500 ms limit report "1 s".
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.limit).count();
            return finish(*job, QStringLiteral("Stopped ssh after %1 s: %2 didn't finish in time.")
                                    .arg(std::max<qint64>(secs, 1))
                                    .arg(job->host));
        }
        if (stopping)
            return finish(*job, QStringLiteral("Stopped: the connector is shutting down."));
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 0)
            return finish(*job, QString());
        QString text;
        {
            std::lock_guard lock(mu);
            // Copied under the lock because output is shared with look and wait.
            text = QString::fromUtf8(job->output);
        }
        finish(*job, sshFailure(job->host, text, code));
    }
};

// A value that isn't a number, or is 0 or negative, keeps the default of five minutes; "abc" and
// "0" are both ignored.
SshInstalls::Options SshInstalls::fromEnvironment()
{
    Options o;
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("CLEAT_SSH_LIMIT_MS").toLongLong(&ok);
    if (ok && ms > 0)
        o.limit = std::chrono::milliseconds(ms);
    return o;
}

SshInstalls::SshInstalls(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
}

SshInstalls::~SshInstalls() { stop(); }

// stopping is set first so start refuses new runs and running threads leave their loop. Threads
// are joined outside the lock because run takes mu in append and finish.
void SshInstalls::stop()
{
    d->stopping = true;
    std::vector<std::shared_ptr<Impl::Job>> all;
    {
        std::lock_guard lock(d->mu);
        for (auto& [id, job] : d->jobs)
            all.push_back(job);
    }
    for (auto& job : all)
        if (job->thread.joinable())
            job->thread.join();
}

// set -e aborts on the first failing step. cat reads the connector from ssh's input into
// cleat.new, and mv swaps it in only after a full copy and chmod, so a cut-off transfer never
// replaces a working cleat.
QString SshInstalls::remoteScript(const QString& invitation)
{
    // The invitation is checked before it gets here, and quoted all the same.
    return QStringLiteral(
               "set -e\n"
               "kind=\"$(uname -s) $(uname -m)\"\n"
               "if [ \"$kind\" != %1 ]; then echo \"This machine is $kind; the connector sent is built for \"%1\".\" >&2; exit 3; fi\n"
               "dir=\"${XDG_DATA_HOME:-$HOME/.local/share}/cleat\"\n"
               "mkdir -p \"$dir\"\n"
               "echo \"Copying the connector to $dir…\"\n"
               "cat > \"$dir/cleat.new\"\n"
               "chmod 755 \"$dir/cleat.new\"\n"
               "mv -f \"$dir/cleat.new\" \"$dir/cleat\"\n"
               "\"$dir/cleat\" join %2 --name \"$(hostname)\"\n"
               "\"$dir/cleat\" service install\n")
        .arg(shellQuote(machineKind()), shellQuote(invitation));
}

QStringList SshInstalls::sshArguments(const QString& host, const QString& invitation) const
{
    QStringList config;
    // ssh reads the config of the account's home; when HOME names another
    // folder, it must read the one the host list came from.
    const QString own = QDir::homePath() + QStringLiteral("/.ssh/config");
    const passwd* pw = ::getpwuid(::getuid());
    const QString account = pw && pw->pw_dir ? QString::fromLocal8Bit(pw->pw_dir) : QString();
    // Passes -F only when $HOME and the account's home resolve to different folders and the config
    // exists there.
    if (QFileInfo::exists(own) && QFileInfo(account).canonicalFilePath() != QFileInfo(QDir::homePath()).canonicalFilePath())
        config << QStringLiteral("-F") << own;
    // BatchMode keeps ssh from prompting and -T asks for no terminal. The whole script is quoted
    // once more as a single sh -c argument, because the remote side runs ssh's command through a
    // shell.
    return QStringList{d->options.ssh} + config + QStringList{
            QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("-o"), QStringLiteral("ConnectTimeout=%1").arg(d->options.connectTimeoutSeconds),
            QStringLiteral("-T"),
            // The host can never be read as an option after "--".
            QStringLiteral("--"), host,
            QStringLiteral("sh -c ") + shellQuote(remoteScript(invitation))};
}

std::optional<QString> SshInstalls::start(const QString& host, const QString& invitation, QString* why)
{
    // Held for the whole call, so the running count, eviction and insertion happen as one step.
    std::lock_guard lock(d->mu);
    if (d->stopping) {
        if (why)
            *why = QStringLiteral("The connector is shutting down.");
        return std::nullopt;
    }
    int running = 0;
    for (const auto& [id, job] : d->jobs)
        running += job->done ? 0 : 1;
    if (running >= kMaxRunning) {
        if (why)
            *why = QStringLiteral("Two installations are already running; wait for one to finish.");
        return std::nullopt;
    }
    // Forget the oldest finished runs.
    while (int(d->order.size()) >= kMaxKept) {
        const auto it = std::find_if(d->order.begin(), d->order.end(),
                                     [&](const QString& id) { return d->jobs.at(id)->done; });
        if (it == d->order.end())
            break;
        auto job = d->jobs.at(*it);
        // A finished job's thread has already set done and is only returning, so this join is
        // short.
        if (job->thread.joinable())
            job->thread.join(); // finished: its thread is only returning
        d->jobs.erase(*it);
        d->order.erase(it);
    }
    // Twelve random bytes give a 24-character hex id.
    QByteArray raw(12, Qt::Uninitialized);
    for (auto& b : raw)
        b = char(QRandomGenerator::system()->bounded(256));
    const QString id = QString::fromLatin1(raw.toHex());
    auto job = std::make_shared<Impl::Job>();
    job->host = host;
    job->started = std::chrono::steady_clock::now();
    d->jobs.emplace(id, job);
    d->order.push_back(id);
    const QStringList argv = sshArguments(host, invitation);
    // The thread gets the raw Impl pointer; stop, called from the destructor, joins every thread
    // before Impl is destroyed.
    job->thread = std::thread([impl = d.get(), job, argv] { impl->run(job, argv); });
    return id;
}

std::optional<SshInstalls::Look> SshInstalls::look(const QString& id) const
{
    std::lock_guard lock(d->mu);
    const auto it = d->jobs.find(id);
    if (it == d->jobs.end())
        return std::nullopt;
    // Nothing for an id that was never given out or has been evicted.
    return Look{QString::fromUtf8(it->second->output), it->second->error, it->second->done};
}

SshInstalls::Look SshInstalls::wait(const QString& id) const
{
    std::unique_lock lock(d->mu);
    const auto it = d->jobs.find(id);
    // An unknown id returns at once with a default Look whose done is false.
    if (it == d->jobs.end())
        return {};
    // The local shared_ptr keeps the job alive even if start evicts it while this call waits.
    const auto job = it->second;
    d->cv.wait(lock, [&] { return job->done; });
    return Look{QString::fromUtf8(job->output), job->error, true};
}

} // namespace cleat
