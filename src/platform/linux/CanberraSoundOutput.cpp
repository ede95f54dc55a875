// Sounds through libcanberra. Each sound gets an id of its own, so a new one
// never cuts off one still playing; playback runs on canberra's own thread.

#include "platform/SoundOutput.h"

#include <QCoreApplication>
#include <QPointer>

#include <canberra.h>

#include <atomic>

namespace halyard::platform {

namespace {

struct Finished {
    std::function<void(bool)> done;
    QPointer<QObject> context;
};

void onFinished(ca_context*, uint32_t, int code, void* data)
{
    auto* f = static_cast<Finished*>(data);
    const bool played = code == CA_SUCCESS;
    // Back to the thread that asked.
    if (f->context)
        QMetaObject::invokeMethod(f->context, [done = std::move(f->done), played] { done(played); },
                                  Qt::QueuedConnection);
    delete f;
}

class CanberraSoundOutput final : public SoundOutput {
public:
    ~CanberraSoundOutput() override
    {
        if (m_ctx)
            ca_context_destroy(m_ctx);
    }

    void play(const QString& eventId, double decibels, std::function<void(bool)> done) override
    {
        auto report = [&done](bool played) {
            if (done)
                done(played);
        };
        if (!open())
            return report(false);
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS)
            return report(false);
        ca_proplist_sets(props, CA_PROP_EVENT_ID, eventId.toUtf8().constData());
        ca_proplist_sets(props, CA_PROP_CANBERRA_VOLUME, QByteArray::number(decibels, 'f', 2).constData());
        ca_proplist_sets(props, CA_PROP_MEDIA_ROLE, "event");
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "volatile");
        Finished* finished = nullptr;
        if (done)
            finished = new Finished{std::move(done), QCoreApplication::instance()};
        const int rc =
            ca_context_play_full(m_ctx, ++m_nextId, props, finished ? onFinished : nullptr, finished);
        ca_proplist_destroy(props);
        if (rc != CA_SUCCESS && finished) {
            // Not started, so the callback never comes.
            auto fn = std::move(finished->done);
            delete finished;
            fn(false);
        }
    }

private:
    // Opened on first use; a failed open is tried again on the next sound
    // (a sound server may have started since).
    bool open()
    {
        if (m_ctx)
            return true;
        if (ca_context_create(&m_ctx) != CA_SUCCESS) {
            m_ctx = nullptr;
            return false;
        }
        ca_context_change_props(m_ctx, CA_PROP_APPLICATION_NAME, "Halyard", CA_PROP_APPLICATION_ID,
                                "dev.cleat.halyard", nullptr);
        if (ca_context_open(m_ctx) != CA_SUCCESS) {
            ca_context_destroy(m_ctx);
            m_ctx = nullptr;
            return false;
        }
        return true;
    }

    ca_context* m_ctx = nullptr;
    uint32_t m_nextId = 0;
};

} // namespace

std::unique_ptr<SoundOutput> SoundOutput::create()
{
    return std::make_unique<CanberraSoundOutput>();
}

} // namespace halyard::platform
