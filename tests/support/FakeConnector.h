#pragma once

// A small in-process HTTP server that answers like the connector, for tests
// that want a real network path without the full cleat program.

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

namespace halyard::test {

class FakeConnector {
public:
    struct Request {
        std::string path;
        std::string token;
        QJsonObject body;
    };

    // Makes a temporary connector home pointing at this server and sets CLEAT_HOME.
    FakeConnector()
    {
        qputenv("CLEAT_HOME", home.path().toUtf8());
        server.Post(R"(/api/(act|route))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.append({req.path, req.get_header_value("X-Cleat"),
                             QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object()});
            if (refuse) {
                res.status = 503;
                return;
            }
            const std::string id = "r" + std::to_string(++nextId);
            res.set_content("{\"req\":\"" + id + "\"}", "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() is a no-op until the loop runs, so never return before it does.
        while (!server.is_running())
            std::this_thread::yield();
        QFile settings(home.filePath("settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QJsonDocument(QJsonObject{{"local_addr", QString("127.0.0.1:%1").arg(port)}}).toJson());
        QFile token(home.filePath("local.token"));
        token.open(QIODevice::WriteOnly);
        token.write("secret-token\n");
    }

    ~FakeConnector()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
        qunsetenv("CLEAT_HOME");
    }

    int count() const
    {
        std::lock_guard lock(mutex);
        return int(requests.size());
    }
    Request at(int i) const
    {
        std::lock_guard lock(mutex);
        return requests.at(i);
    }

    QTemporaryDir home;
    httplib::Server server;
    int port = 0;
    std::atomic<bool> refuse{false};

private:
    mutable std::mutex mutex;
    QList<Request> requests;
    int nextId = 0;
    std::thread thread;
};

} // namespace halyard::test
