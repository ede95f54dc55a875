// test_guard PROGRAM [ARGS...]: runs one test program so that nothing it
// starts can outlive it. The guard is a child subreaper, so every descendant
// of the test, even one that detached itself (a daemon, a tmux server, an
// Xvfb left behind by a crash), stays below it; when the test ends, crashed
// or not, whatever is still running is stopped and named on stderr. The
// test's own exit status or signal is passed on unchanged.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

pid_t g_test = 0;

void forward(int sig)
{
    if (g_test > 0)
        kill(g_test, sig);
}

struct Proc {
    pid_t ppid = 0;
    std::string name;
};

// Every process of this machine we may see, by pid.
std::map<pid_t, Proc> processes()
{
    std::map<pid_t, Proc> all;
    DIR* dir = opendir("/proc");
    if (!dir)
        return all;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        Proc p;
        p.name = line.substr(open + 1, close - open - 1);
        p.ppid = pid_t(std::strtol(line.c_str() + close + 4, nullptr, 10));
        all.emplace(pid_t(pid), p);
    }
    closedir(dir);
    return all;
}

// The pids below this process, with their names.
std::map<pid_t, std::string> descendants()
{
    const auto all = processes();
    std::map<pid_t, std::string> found;
    std::set<pid_t> frontier{getpid()};
    while (!frontier.empty()) {
        std::set<pid_t> next;
        for (const auto& [pid, p] : all)
            if (frontier.count(p.ppid) && !found.count(pid)) {
                found.emplace(pid, p.name);
                next.insert(pid);
            }
        frontier = next;
    }
    return found;
}

void reapAll()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Stops everything left below the guard: a polite signal first, then a kill.
void stopLeftovers()
{
    reapAll();
    auto left = descendants();
    if (left.empty())
        return;
    std::string names;
    for (const auto& [pid, name] : left)
        names += (names.empty() ? "" : ", ") + name + " (" + std::to_string(pid) + ")";
    std::fprintf(stderr, "test_guard: the test left running: %s; stopping them\n", names.c_str());
    for (const auto& [pid, name] : left)
        kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reapAll();
        left = descendants();
    }
    // Until none is left: a killed parent hands its children to us.
    for (int round = 0; round < 50 && !left.empty(); ++round) {
        for (const auto& [pid, name] : left)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reapAll();
        left = descendants();
    }
    if (!left.empty())
        std::fprintf(stderr, "test_guard: could not stop %zu processes\n", left.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: test_guard PROGRAM [ARGS...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::fprintf(stderr, "test_guard: cannot become a subreaper (%s); detached processes may escape\n",
                     std::strerror(errno));

    const pid_t parent = getpid();
    g_test = fork();
    if (g_test < 0) {
        std::perror("test_guard: fork");
        return 1;
    }
    if (g_test == 0) {
        // Should the guard itself be killed (a test runner's time limit), the
        // test goes with it; the runner then finds the rest below the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "test_guard: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }

    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);

    // Orphans of the test are handed to us: reap them as they end, or they
    // stay zombies that look like running programs to whoever reads /proc.
    int status = 0;
    for (;;) {
        int st = 0;
        const pid_t ended = waitpid(-1, &st, 0);
        if (ended == g_test) {
            status = st;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            std::perror("test_guard: waitpid");
            status = 1 << 8;
            break;
        }
    }
    g_test = 0;
    stopLeftovers();

    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::fprintf(stderr, "test_guard: the test died of signal %d (%s)\n", sig, strsignal(sig));
        std::signal(sig, SIG_DFL);
        // No core file of the guard's own.
        prctl(PR_SET_DUMPABLE, 0);
        raise(sig);
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
