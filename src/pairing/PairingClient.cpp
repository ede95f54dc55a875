/*
 * Sends each pairing request to the connector and hands the parsed result back through a callback.
 * Every function picks a path, a timeout and one reader from the answer functions. It also wraps
 * the caller's callback so that the callback is skipped once the context object has been
 * destroyed. The two SSH calls are written out by hand because their callbacks take two arguments,
 * and the install call chooses between a job and plain text.
 */
#include "PairingClient.h"

#include "connector/ConnectorClient.h"

#include <QJsonObject>
#include <QUrl>

namespace halyard::pairing {

namespace {

// Passed as the timeout to every post here except the private-mode switch, which gets the longer
// kWebAppSwitchTimeout.
constexpr double kPairTimeout = 30;
constexpr double kWebAppSwitchTimeout = 60;

// Wraps a reader of (status, body) so the caller's callback runs only while
// its context lives.
template<typename Read, typename Done>
ConnectorClient::Completion guarded(QObject* context, Read read, Done done)
{
    // The QPointer turns null when the context is destroyed, so a late answer runs neither the
    // reader nor done. The completion receives (body, status), while the readers take (status,
    // body).
    return [ctx = QPointer<QObject>(context), read = std::move(read), done = std::move(done)](
               std::optional<QByteArray> body, int status) {
        if (ctx)
            done(read(status, body));
    };
}

} // namespace

void pairPhone(ConnectorClient& client, QObject* context, std::function<void(PhonePairResult)> done)
{
    client.post(QStringLiteral("api/pair"), {}, kPairTimeout, guarded(context, phonePairResult, std::move(done)));
}

void shareRelay(ConnectorClient& client, QObject* context, std::function<void(std::optional<QString>)> done)
{
    client.post(QStringLiteral("api/share"), {}, kPairTimeout, guarded(context, shareError, std::move(done)));
}

void webAppState(ConnectorClient& client, QObject* context, std::function<void(WebAppResult)> done)
{
    client.get(QStringLiteral("api/webapp"), guarded(context, webAppResult, std::move(done)));
}

void setWebAppPrivate(ConnectorClient& client, bool on, QObject* context, std::function<void(WebAppResult)> done)
{
    // The request body is {"private": on}.
    client.post(QStringLiteral("api/webapp"), QJsonObject{{QStringLiteral("private"), on}}, kWebAppSwitchTimeout,
                guarded(context, webAppResult, std::move(done)));
}

void pairBrowser(ConnectorClient& client, QObject* context, std::function<void(BrowserPairResult)> done)
{
    // Uses the same path as pairPhone; only the reader differs, taking browser_url instead of url.
    client.post(QStringLiteral("api/pair"), {}, kPairTimeout, guarded(context, browserPairResult, std::move(done)));
}

void invite(ConnectorClient& client, QObject* context, std::function<void(InviteResult)> done)
{
    client.post(QStringLiteral("api/invite"), {}, kPairTimeout, guarded(context, inviteResult, std::move(done)));
}

void sshHosts(ConnectorClient& client, QObject* context, std::function<void(QStringList)> done)
{
    client.get(QStringLiteral("api/ssh-hosts"), guarded(context, sshHostsFrom, std::move(done)));
}

void sshInstall(ConnectorClient& client, const QString& host, const QString& command, QObject* context,
                std::function<void(std::optional<SshJob>, QString)> started)
{
    // With follow set, an answer holding a job id starts polling. Any other answer's text is
    // delivered with an empty job.
    const QJsonObject body{{QStringLiteral("host"), host}, {QStringLiteral("command"), command},
                           {QStringLiteral("follow"), true}};
    client.post(QStringLiteral("api/ssh-install"), body, kPairTimeout,
                [ctx = QPointer<QObject>(context), started = std::move(started)](std::optional<QByteArray> answer,
                                                                                 int status) {
                    if (!ctx)
                        return;
                    // A job means the caller should poll it with sshProgress; otherwise the text
                    // is final.
                    if (auto job = sshJobFrom(status, answer))
                        return started(job, QString());
                    started(std::nullopt, sshInstallText(status, answer));
                });
}

void sshProgress(ConnectorClient& client, const QString& job, QObject* context,
                 std::function<void(std::optional<SshProgress>, int)> done)
{
    // The job id is percent-encoded so that characters such as & or = can't break the query
    // string.
    const QString path = QStringLiteral("api/ssh-install?job=") + QString::fromLatin1(QUrl::toPercentEncoding(job));
    client.get(path, [ctx = QPointer<QObject>(context), done = std::move(done)](std::optional<QByteArray> answer,
                                                                                int status) {
        if (ctx)
            done(sshProgressFrom(status, answer), status);
    });
}

} // namespace halyard::pairing
