/*
 * Runs one interactive screenshot through the desktop portal. take creates a self-deleting object
 * that subscribes to the portal request's Response signal before calling Screenshot. It answers
 * the caller exactly once, with the local file path or an empty string, whether the call fails or
 * the portal responds.
 */
#include "platform/linux/PortalScreenshot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QUrl>

namespace halyard::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr int kCallMs = 5000;
} // namespace

PortalScreenshot::PortalScreenshot(std::function<void(const QString&)> done) : m_done(std::move(done)) {}

void PortalScreenshot::take(std::function<void(const QString& file)> done)
{
    auto* self = new PortalScreenshot(std::move(done));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so the caller is answered only after take has returned, as on every other path.
        QMetaObject::invokeMethod(self, [self] { self->answer({}); }, Qt::QueuedConnection);
        return;
    }
    // The request's object path is known before the call, so its answer
    // cannot slip past us.
    const QString token = QStringLiteral("halyard%1").arg(QRandomGenerator::global()->generate());
    // The request path uses the unique bus name without its leading colon and with dots turned
    // into underscores. For example ":1.42" gives ".../request/1_42/halyard<n>".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    self->m_request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    bus.connect(kService, self->m_request, kRequest, QStringLiteral("Response"), self,
                SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("interactive"), true}, {QStringLiteral("modal"), true},
                                     {QStringLiteral("handle_token"), token}};
    // Parented to self, so the watcher is freed with it even if the call never finishes.
    auto* w = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallMs), self);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, self, [self, w] {
        QDBusPendingReply<QDBusObjectPath> r = *w;
        w->deleteLater();
        // A successful reply only confirms the request; the picture arrives later through
        // onResponse.
        if (r.isError())
            self->answer({});
    });
}

void PortalScreenshot::onResponse(uint response, const QVariantMap& results)
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    // Response 0 means success. A cancel, a failure, or a URI that is not a local file gives an
    // empty string.
    answer(response == 0 && uri.isLocalFile() ? uri.toLocalFile() : QString());
}

void PortalScreenshot::answer(const QString& file)
{
    QDBusConnection::sessionBus().disconnect(kService, m_request, kRequest, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    // Clearing m_done means done runs at most once, even if both an error reply and a Response
    // arrive before deletion.
    if (auto done = std::exchange(m_done, {}))
        done(file);
    deleteLater();
}

} // namespace halyard::platform
