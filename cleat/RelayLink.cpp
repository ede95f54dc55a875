/*
 * Wraps one libmosquitto client for RelayLink. start sets the login, optional will, TLS and
 * callbacks, connects asynchronously and hands the connection to libmosquitto's own thread. The
 * static callbacks get the RelayLink back through the userdata pointer passed to mosquitto_new and
 * forward to onLink and onMessage on that thread. stop and the published callback share mu_,
 * acked_ and ackedMids_, so stop can wait for a final message's acknowledgement before
 * disconnecting. publish and subscribe use mosq_ as it stands, so they belong between start and
 * stop.
 */
#include "RelayLink.h"

#include <mosquitto.h>

#include <algorithm>

namespace cleat {

namespace {

// Held as a function-local static in the constructor, so mosquitto_lib_init runs once per process,
// before the first client is made, with the language's thread-safe static initialisation.
struct LibInit {
    LibInit() { mosquitto_lib_init(); }
};

// Codes 4 and 5 get their own advice about the login; every other code uses libmosquitto's text
// for it.
QString connackText(int rc)
{
    switch (rc) {
    case 4:
    case 5:
        return QStringLiteral("The relay refused this machine's login; pair it again.");
    default:
        return QStringLiteral("The relay refused the connection: %1.").arg(QString::fromUtf8(mosquitto_connack_string(rc)));
    }
}

} // namespace

RelayLink::RelayLink(Options options)
    : options_(std::move(options))
{
    static LibInit init;
}

RelayLink::~RelayLink() { stop(); }

bool RelayLink::start(QString* error)
{
    const QByteArray id = options_.clientId.toUtf8();
    // Clean session off keeps the broker's session for this fixed client id across reconnects;
    // this object is the userdata every callback receives.
    mosq_ = mosquitto_new(id.constData(), false, this);
    if (!mosq_) {
        *error = QStringLiteral("could not set up the relay connection");
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(mosq_, options_.user.toUtf8().constData(), options_.password.toUtf8().constData());
    // Reconnects start after 1 s and back off exponentially to at most 5 s.
    mosquitto_reconnect_delay_set(mosq_, 1, 5, true);
    // The will is QoS 1 and retained, so the broker leaves it on the topic after an unclean drop.
    if (!options_.willTopic.isEmpty())
        mosquitto_will_set(mosq_, options_.willTopic.toUtf8().constData(), int(options_.willPayload.size()),
                           options_.willPayload.constData(), 1, true);
    // Only TLS links verify against the system certificate folder. A failure here returns with
    // mosq_ still set, and stop or the destructor destroys it.
    if (options_.address.tls && mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("could not set up TLS for the relay");
        return false;
    }
    mosquitto_connect_callback_set(mosq_, &RelayLink::connected);
    mosquitto_disconnect_callback_set(mosq_, &RelayLink::disconnected);
    mosquitto_message_callback_set(mosq_, &RelayLink::message);
    mosquitto_publish_callback_set(mosq_, &RelayLink::published);
    // libmosquitto takes no keep-alive under 5 s. A name that doesn't resolve
    // yet is no failure: the loop keeps trying.
    const int rc = mosquitto_connect_async(mosq_, options_.address.host.toUtf8().constData(), options_.address.port,
                                           std::max(options_.keepAliveSecs, 5));
    // Only MOSQ_ERR_INVAL fails start; any other error of the first attempt is left to the loop
    // thread's reconnects.
    if (rc == MOSQ_ERR_INVAL) {
        *error = QStringLiteral("the relay address %1:%2 is not usable").arg(options_.address.host, QString::number(options_.address.port));
        return false;
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("could not start the relay connection's thread");
        return false;
    }
    // Tells stop whether there is a connection to close and a thread to end.
    running_ = true;
    return true;
}

void RelayLink::stop(const QString& lastTopic, const QByteArray& lastPayload)
{
    // A second call returns here, since the first one nulls mosq_.
    if (!mosq_)
        return;
    if (running_) {
        // A clean disconnect suppresses the last will, so the goodbye must
        // reach the broker first: wait (briefly) for its acknowledgement.
        int mid = -1;
        // Published retained at QoS 1 like the will, so it ends up where the will would have.
        if (!lastTopic.isEmpty()
            && mosquitto_publish(mosq_, &mid, lastTopic.toUtf8().constData(), int(lastPayload.size()),
                                 lastPayload.constData(), 1, true)
                == MOSQ_ERR_SUCCESS) {
            std::unique_lock lock(mu_);
            // Gives up after 2 s without an acknowledgement and disconnects anyway; ackedMids_
            // keeps the newest 64 ids, so an acknowledgement that came before the wait began is
            // still found.
            acked_.wait_for(lock, std::chrono::seconds(2),
                            [&] { return std::find(ackedMids_.begin(), ackedMids_.end(), mid) != ackedMids_.end(); });
        }
        mosquitto_disconnect(mosq_);
        // The disconnect is already requested, so false waits for the loop thread to end instead
        // of forcing it.
        mosquitto_loop_stop(mosq_, false);
        running_ = false;
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

bool RelayLink::publish(const QString& topic, const QByteArray& payload, bool retain)
{
    const int rc = mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    // MOSQ_ERR_NO_CONN counts as queued, so callers see no failure while the link is down.
    return rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
}

bool RelayLink::subscribe(const QString& pattern)
{
    return mosquitto_subscribe(mosq_, nullptr, pattern.toUtf8().constData(), 1) == MOSQ_ERR_SUCCESS;
}

void RelayLink::connected(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<RelayLink*>(self);
    // rc is the CONNACK code: 0 reports the link up with no text, anything else goes through
    // connackText.
    if (link->onLink)
        link->onLink(rc == 0, rc == 0 ? QString() : connackText(rc));
}

void RelayLink::disconnected(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<RelayLink*>(self);
    // rc 0 is a disconnect asked for by this side, as in stop, and is not reported; any other
    // cause is reported as a loss that will be retried.
    if (rc != 0 && link->onLink)
        link->onLink(false, QStringLiteral("Lost the connection to the relay; trying again."));
}

void RelayLink::published(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<RelayLink*>(self);
    {
        std::lock_guard lock(link->mu_);
        link->ackedMids_.push_back(mid);
        // The deque is kept to 64 entries; notify_all happens after the lock is released, so the
        // woken waiter can take mu_ at once.
        if (link->ackedMids_.size() > 64)
            link->ackedMids_.pop_front();
    }
    link->acked_.notify_all();
}

void RelayLink::message(mosquitto*, void* self, const mosquitto_message* m)
{
    auto* link = static_cast<RelayLink*>(self);
    // A message without a topic is dropped; the payload is copied into a QByteArray before the
    // callback returns.
    if (link->onMessage && m->topic)
        link->onMessage(QString::fromUtf8(m->topic),
                        QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
}

} // namespace cleat
