// The app's side of a flooding connector: a child process serves an event
// stream that writes views as fast as the app reads them for a while, then
// one last view, and keeps the stream open. The app's model (ConnectorClient
// and AppModel, as in halyard) follows it. Prints the app's peak and settled
// memory and the time from the flood's end to the last view being applied.
//
//   stream_flood [--seconds 10] [--agents 3]

#include "base/Clock.h"
#include "connector/Records.h"
#include "model/AppModel.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace halyard;

namespace {

double monotonic()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qint64 memoryKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// One view with `agents` agents on one machine; "@@@@@@@@" marks the `me` to fill in.
std::string viewTemplate(int agents)
{
    MeshView view;
    view.me = QStringLiteral("@@@@@@@@");
    view.connected = view.smart = view.primary = true;
    MachineState state;
    state.seq = 1;
    state.machine = Machine{QStringLiteral("m"), QStringLiteral("desk"), QStringLiteral("linux"), true, true, true,
                            QStringLiteral("0.9"), std::nullopt};
    for (int i = 0; i < agents; ++i)
        state.agents.append(Agent{QStringLiteral("agent-%1").arg(i), QStringLiteral("m"), QStringLiteral("%1"),
                                  QStringLiteral("claude"), QStringLiteral("worker %1").arg(i),
                                  QStringLiteral("Refactor the payment module and update every caller, pass %1").arg(i),
                                  QStringLiteral("/home/dev/src/project-%1/services").arg(i % 17),
                                  QStringLiteral("working"), 1'780'000'000'000 + i, std::nullopt, std::nullopt, i % 3,
                                  QStringLiteral("Running the tests"), std::nullopt});
    view.machines.append(state);
    view.online.append(QStringLiteral("m"));
    return encode(view).toStdString();
}

// The child: serves the flood and reports through `out`: the port, then the
// number of views and the moment the flood ended.
[[noreturn]] void serve(int out, double seconds, int agents)
{
    const std::string base = viewTemplate(agents);
    const size_t mark = base.find("@@@@@@@@");
    httplib::Server server;
    std::atomic<bool> stopping{false};
    server.Get("/api/events", [&](const httplib::Request&, httplib::Response& res) {
        auto state = std::make_shared<std::pair<long, double>>(0, 0.0); // views sent, end
        const double start = monotonic();
        res.set_chunked_content_provider("text/event-stream", [&, state, start](size_t, httplib::DataSink& sink) {
            if (stopping)
                return false;
            if (state->second > 0) { // flood over: keep the stream open and quiet
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return sink.write(": keep-alive\n", 13);
            }
            // Views go out in batches of about 256 kB, as a connector's socket buffer would carry them.
            const bool last = monotonic() - start >= seconds;
            std::string batch;
            while (batch.size() < (256u << 10)) {
                std::string view = base;
                char me[16];
                std::snprintf(me, sizeof me, "%08ld", last ? 99999999L : state->first);
                view.replace(mark, 8, me);
                batch += "event: view\ndata: " + view + "\n";
                ++state->first;
                if (last)
                    break;
            }
            if (!sink.write(batch.data(), batch.size()))
                return false;
            if (last) {
                state->second = monotonic();
                const std::string report = std::to_string(state->first) + " " + std::to_string(state->second) + "\n";
                (void)!::write(out, report.data(), report.size());
            }
            return true;
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string line = std::to_string(port) + "\n";
    (void)!::write(out, line.data(), line.size());
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    server.listen_after_bind();
    std::_Exit(0);
}

std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int agents = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (flag == "--agents")
            agents = std::stoi(argv[i + 1]);
    }

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        serve(pipeFds[1], seconds, agents);
    }
    ::close(pipeFds[1]);
    const int port = std::stoi(readLine(pipeFds[0]));

    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("CLEAT_HOME", home.path().toUtf8());
    QFile settings(home.filePath(QStringLiteral("settings.json")));
    settings.open(QIODevice::WriteOnly);
    settings.write(QJsonDocument(QJsonObject{{"local_addr", QStringLiteral("127.0.0.1:%1").arg(port)}}).toJson());
    settings.close();

    AppModel model;
    long applied = 0;
    double lastApplied = 0;
    qint64 peakKb = 0;
    QObject::connect(&model, &AppModel::viewChanged, &app, [&] {
        ++applied;
        if (model.view() && model.view()->me == QLatin1String("99999999")) {
            lastApplied = monotonic();
            app.quit();
        }
    });
    // The stream thread works on while the main thread is busy: sample there too.
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peakKb = std::max(peakKb, memoryKb("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const qint64 startKb = memoryKb("VmRSS:");
    model.client()->start();
    app.exec();

    const std::string report = readLine(pipeFds[0]);
    const long sent = std::stol(report.substr(0, report.find(' ')));
    const double floodEnd = std::stod(report.substr(report.find(' ') + 1));
    // Settled: a few seconds after the last view, with the stream still open.
    const Timer settle = Clock::shared().after(3, &app, [&] { app.quit(); });
    app.exec();
    sampling = false;
    sampler.join();
    const qint64 settledKb = memoryKb("VmRSS:");

    std::printf("flood of %.0f s, %d agents per view (%zu bytes): %ld views sent, %ld applied\n", seconds, agents,
                viewTemplate(agents).size(), sent, applied);
    std::printf("app memory: %.1f MB at start, peak %.1f MB (VmHWM %.1f MB), %.1f MB 3 s after\n", startKb / 1024.0,
                peakKb / 1024.0, memoryKb("VmHWM:") / 1024.0, settledKb / 1024.0);
    std::printf("settle time (flood end to last view applied): %.1f ms\n", (lastApplied - floodEnd) * 1000);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 0;
}
