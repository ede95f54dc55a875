#pragma once

#include "RelayBroker.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>

struct mosquitto;
struct mosquitto_message;

namespace cleat {

// One MQTT connection to the relay (libmosquitto, its own network thread).
// It reconnects by itself; a persistent session under a fixed client id lets
// the broker keep QoS 1 messages for us while we are away.
class RelayLink {
public:
    struct Options {
        RelayAddress address;
        QString clientId;
        QString user;
        QString password;
        int keepAliveSecs = 10;
        QString willTopic; // published (retained) by the broker when we vanish
        QByteArray willPayload;
    };

    // Both are called on the link's thread.
    std::function<void(bool up, const QString& error)> onLink;
    std::function<void(const QString& topic, const QByteArray& payload)> onMessage;

    explicit RelayLink(Options options);
    ~RelayLink();

    // Starts connecting in the background; false only when the link can't even be set up.
    bool start(QString* error);
    void stop(const QString& lastTopic = {}, const QByteArray& lastPayload = {});

    // QoS 1. False when the message could not even be queued.
    bool publish(const QString& topic, const QByteArray& payload, bool retain);
    bool subscribe(const QString& pattern);

private:
    static void connected(mosquitto*, void* self, int rc);
    static void disconnected(mosquitto*, void* self, int rc);
    static void message(mosquitto*, void* self, const mosquitto_message* m);
    static void published(mosquitto*, void* self, int mid);

    Options options_;
    std::mutex mu_;
    std::condition_variable acked_;
    std::deque<int> ackedMids_; // the newest acknowledged message ids
    mosquitto* mosq_ = nullptr;
    bool running_ = false;
};

} // namespace cleat
