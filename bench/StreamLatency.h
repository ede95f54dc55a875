#pragma once

// What the connector benchmarks share: a client that follows api/events and
// measures, per change, the time from the change (an agent's `since`, stamped
// with the server's wall clock) to the arrival of the first snapshot carrying
// it; and a process's CPU time from /proc.

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace benchstream {

inline qint64 wallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// utime + stime of a process, in seconds.
inline double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Fields after the command name start at "state" (field 3): utime is 14, stime 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// Every `"since":N` of a snapshot newer than `after`, and the newest of all.
inline qint64 newerSince(std::string_view data, qint64 after, std::vector<qint64>* newer)
{
    constexpr std::string_view key = "\"since\":";
    qint64 best = 0;
    for (size_t at = data.find(key); at != std::string_view::npos; at = data.find(key, at + key.size())) {
        qint64 v = 0;
        const char* p = data.data() + at + key.size();
        std::from_chars(p, data.data() + data.size(), v);
        if (v > after)
            newer->push_back(v);
        best = std::max(best, v);
    }
    return best;
}

class StreamReader {
public:
    StreamReader(int port, const std::string& token) : client_("127.0.0.1", port)
    {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this, token] {
            client_.Get("/api/events", {{"X-Cleat", token}, {"Accept", "text/event-stream"}},
                        [this](const char* data, size_t len) {
                            feed(std::string_view(data, len), wallMs());
                            return !stop_.load();
                        });
        });
    }
    ~StreamReader()
    {
        stop_ = true;
        client_.stop();
        thread_.join();
    }

    void measure(bool on)
    {
        std::lock_guard lock(mu_);
        measuring_ = on;
    }
    std::vector<double> latencies() const
    {
        std::lock_guard lock(mu_);
        return latencies_;
    }
    int views() const
    {
        std::lock_guard lock(mu_);
        return measuredViews_;
    }
    size_t lastViewBytes() const
    {
        std::lock_guard lock(mu_);
        return lastViewBytes_;
    }

private:
    void feed(std::string_view chunk, qint64 arrived)
    {
        std::lock_guard lock(mu_);
        buf_.append(chunk);
        size_t start = 0;
        for (size_t nl = buf_.find('\n', scanned_); nl != std::string::npos; nl = buf_.find('\n', start)) {
            line(std::string_view(buf_).substr(start, nl - start), arrived);
            start = nl + 1;
        }
        buf_.erase(0, start);
        scanned_ = buf_.size();
    }

    void line(std::string_view l, qint64 arrived)
    {
        if (l.rfind("event:", 0) == 0) {
            isView_ = l.find("view") != std::string_view::npos;
            return;
        }
        if (l.rfind("data:", 0) != 0 || !isView_)
            return;
        newer_.clear();
        const qint64 newest = newerSince(l, newestSeen_, &newer_);
        lastViewBytes_ = l.size();
        // The first snapshot shows the mesh as it was, not a change.
        if (newestSeen_ != 0 && measuring_) {
            for (const qint64 since : newer_)
                latencies_.push_back(double(arrived - since));
            ++measuredViews_;
        }
        newestSeen_ = std::max(newestSeen_, newest);
    }

    httplib::Client client_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::string buf_;
    size_t scanned_ = 0;
    bool isView_ = false;
    bool measuring_ = false;
    qint64 newestSeen_ = 0;
    int measuredViews_ = 0;
    size_t lastViewBytes_ = 0;
    std::vector<double> latencies_;
    std::vector<qint64> newer_;
};

inline quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace benchstream
