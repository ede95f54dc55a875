#pragma once

#include "PairingAnswers.h"

#include <QPointer>

#include <functional>

namespace halyard {

class ConnectorClient;

// The connector requests behind pairing and remote machines, each answered
// on the main thread with its answer already read. A result for a context
// that is gone is dropped.
namespace pairing {

void pairPhone(ConnectorClient& client, QObject* context, std::function<void(PhonePairResult)> done);
void shareRelay(ConnectorClient& client, QObject* context, std::function<void(std::optional<QString>)> done);
void webAppState(ConnectorClient& client, QObject* context, std::function<void(WebAppResult)> done);
void setWebAppPrivate(ConnectorClient& client, bool on, QObject* context, std::function<void(WebAppResult)> done);
void pairBrowser(ConnectorClient& client, QObject* context, std::function<void(BrowserPairResult)> done);
void invite(ConnectorClient& client, QObject* context, std::function<void(InviteResult)> done);
void sshHosts(ConnectorClient& client, QObject* context, std::function<void(QStringList)> done);

// Starts an installation the connector runs in the background; `started`
// gets its job, or the whole answer's text when the connector finished at
// once (an older connector, or a refusal).
void sshInstall(ConnectorClient& client, const QString& host, const QString& command, QObject* context,
                std::function<void(std::optional<SshJob>, QString text)> started);
// One look at a running installation; none when it can't be read.
void sshProgress(ConnectorClient& client, const QString& job, QObject* context,
                 std::function<void(std::optional<SshProgress>, int status)> done);

} // namespace pairing
} // namespace halyard
