// The connector under hostile clients: how many connections it holds, how
// many of the app's requests it answers and how fast, and how much memory it
// takes on the way.
//
// Attack: heads that trickle one byte every 200 ms (reopened whenever the
// connector cuts them) and event streams that are never read, for 20 s,
// while a client asks api/status every 20 ms on a fresh connection and posts
// an act every 200 ms. Then bodies past the limit (400 MB chunked) and the
// growth that caps stop: 200 prompts at the text cap, 5000 starts.

#include "QtBenchmarkMain.h"

#include "../tests/cleat/CleatProcess.h"
#include "../tests/cleat/Hostile.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using cleattest::CleatProcess;
using cleattest::RawConn;
using Clock = std::chrono::steady_clock;

// HALYARD_SOURCE_DIR is a string macro. It is pasted onto the literal at compile time.
const QString kScenario = QStringLiteral(HALYARD_SOURCE_DIR "/resources/scenarios/small.json");

// `v` is taken by value, so sorting leaves the caller's samples alone. The index is p·size clamped
// to the last element. For 1000 samples, p = 0.99 gives index 990 and p = 1.0 gives the maximum.
// An empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_StatusUnderAttack(benchmark::State& state)
{
    // The two ranges come from the Args lists at registration: {70, 0} and {100, 100}.
    const int tricklers = int(state.range(0));
    const int idleStreams = int(state.range(1));
    CleatProcess cleat;
    if (!cleat.start({QStringLiteral("--scenario"), kScenario, QStringLiteral("--speed"), QStringLiteral("0.00001")})) {
        state.SkipWithError("cleat didn't start");
        return;
    }
    const std::string token = cleat.token();
    for (auto _ : state) {
        std::vector<std::unique_ptr<RawConn>> trickle, idle;
        for (int i = 0; i < tricklers; ++i) {
            trickle.push_back(std::make_unique<RawConn>(cleat.port()));
            // The head is sent without its closing blank line, so the request stays incomplete.
            trickle.back()->send("GET /api/status HTTP/1.1\r\nHost: x\r\n");
        }
        for (int i = 0; i < idleStreams; ++i) {
            idle.push_back(std::make_unique<RawConn>(cleat.port()));
            // A complete request with the token. Nothing reads the stream until the attack ends.
            idle.back()->send("GET /api/events HTTP/1.1\r\nX-Cleat: " + token + "\r\n\r\n");
        }
        std::atomic<bool> done{false};
        std::atomic<int> reopened{0};
        // Every 200 ms the attacker sends one byte on each trickler. A trickler is replaced by a
        // fresh one, and counted, when it has something to read (a reply or a close) or when the
        // send fails.
        std::thread attacker([&] {
            while (!done) {
                for (auto& t : trickle) {
                    if (t->readable(0) || !t->send("X")) {
                        t = std::make_unique<RawConn>(cleat.port());
                        t->send("GET /api/status HTTP/1.1\r\nHost: x\r\n");
                        ++reopened;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        std::vector<double> statusMs;
        int answered = 0, failed = 0, acts = 0;
        const auto end = Clock::now() + std::chrono::seconds(20);
        auto nextAct = Clock::now();
        while (Clock::now() < end) {
            // Each status request is timed on the steady clock, including any wait the server
            // imposes.
            const auto t0 = Clock::now();
            const int status = cleat.get("/api/status").status;
            statusMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            (status == 200 ? answered : failed)++;
            // `nextAct` advances by a fixed 200 ms from the start. If requests run slow, later
            // loop passes post an act each until the schedule catches up.
            if (Clock::now() >= nextAct) {
                // The comparison adds 1 only for a 200 answer.
                acts += cleat.postJson("/api/act", {{"action", "focus"}, {"agent", "a1"}}).status == 200;
                nextAct += std::chrono::milliseconds(200);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The attacker checks `done` once per pass, so the join can wait up to one 200 ms sleep
        // plus a send pass.
        done = true;
        attacker.join();
        int streamsHeld = 0, tricklersOpen = 0;
        for (auto& c : idle) {
            c->read(0); // what the stream sent meanwhile, and whether it ended
            streamsHeld += !c->closedByPeer();
        }
        // A trickler counts as open when nothing is readable on it, meaning no reply or close is
        // pending.
        for (auto& c : trickle)
            tricklersOpen += !c->readable(0);
        state.counters["hostile"] = tricklers + idleStreams;
        state.counters["streams_held"] = streamsHeld;
        state.counters["tricklers_open_at_end"] = tricklersOpen;
        state.counters["trickle_reopened"] = reopened.load();
        state.counters["status_ok"] = answered;
        state.counters["status_failed"] = failed;
        state.counters["acts_ok"] = acts;
        state.counters["p50_ms"] = percentile(statusMs, 0.5);
        state.counters["p99_ms"] = percentile(statusMs, 0.99);
        // p = 1.0 clamps to the last sorted sample, the maximum.
        state.counters["max_ms"] = percentile(statusMs, 1.0);
        // VmHWM is the peak resident set size in kB from /proc. Dividing by 1024 gives MB.
        state.counters["peak_rss_mb"] = double(cleattest::procStatusKb(cleat.pid(), "VmHWM")) / 1024;
    }
}

void BM_MemoryUnderGrowth(benchmark::State& state)
{
    CleatProcess cleat;
    if (!cleat.start({QStringLiteral("--scenario"), kScenario, QStringLiteral("--speed"), QStringLiteral("0.00001"),
                      QStringLiteral("--receipt-delay-ms"), QStringLiteral("0")})) {
        state.SkipWithError("cleat didn't start");
        return;
    }
    for (auto _ : state) {
        // VmRSS is the current resident size, unlike the peak VmHWM read later.
        const auto rssMb = [&] { return double(cleattest::procStatusKb(cleat.pid(), "VmRSS")) / 1024; };
        state.counters["rss_start_mb"] = rssMb();

        // 400 MB chunked: refused as soon as it passes the limit.
        RawConn c(cleat.port());
        c.send("POST /api/notes HTTP/1.1\r\nX-Cleat: " + cleat.token() + "\r\nTransfer-Encoding: chunked\r\n\r\n");
        // The chunk size "10000" is hex for 0x10000, 65536 bytes, which matches the payload. So
        // each block adds exactly 64 KiB to `sent`.
        const std::string block = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
        long long sent = 0;
        // Sending stops at 400 MiB (400 << 20 bytes), as soon as the server has something to read,
        // or when a send fails.
        while (sent < (400ll << 20) && !c.readable(0) && c.send(block))
            sent += 0x10000;
        // The run counts as refused only when the reply begins with a 413 status line.
        const bool refused = c.read(2000).rfind("HTTP/1.1 413", 0) == 0;
        state.counters["chunked_refused"] = refused;
        state.counters["chunked_sent_mb"] = double(sent) / (1 << 20);
        state.counters["peak_after_chunked_mb"] = double(cleattest::procStatusKb(cleat.pid(), "VmHWM")) / 1024;

        // Each prompt is 100 000 characters, so 200 prompts post about 20 million characters of
        // text.
        const QString prompt(100000, QLatin1Char('p'));
        for (int i = 0; i < 200; ++i)
            cleat.postJson("/api/act", {{"action", "prompt"}, {"agent", "a1"}, {"text", prompt}});
        state.counters["rss_after_200_prompts_mb"] = rssMb();

        int started = 0;
        // Each answered start adds 1. `starts_answered` then shows how many of the 5000 were
        // accepted.
        for (int i = 0; i < 5000; ++i)
            started += cleat.postJson("/api/act", {{"action", "start"}, {"machine", "local"}, {"cwd", "/tmp/x"},
                                                   {"agent_kind", "claude"}})
                           .status
                       == 200;
        state.counters["starts_answered"] = started;
        state.counters["rss_after_5000_starts_mb"] = rssMb();
        state.counters["peak_rss_mb"] = double(cleattest::procStatusKb(cleat.pid(), "VmHWM")) / 1024;
    }
}

} // namespace

// Each case runs once, since one iteration already spans the 20 s attack.
BENCHMARK(BM_StatusUnderAttack)->Args({70, 0})->Args({100, 100})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryUnderGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

HALYARD_QT_BENCHMARK_MAIN()
