#pragma once

#include "PairingAnswers.h"
#include "base/Clock.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace halyard {

class ConnectorClient;
struct MeshView;

// Puts a text on the clipboard (the views pass the desktop's; tests a fake).
using CopyText = std::function<void(const QString&)>;

// The phone tab's state: one pairing link for the phone app at a time.
class PairState final : public QObject {
    Q_OBJECT
public:
    PairState(ConnectorClient& client, CopyText copy, QObject* parent = nullptr);

    std::optional<QString> url() const { return m_url; }
    std::optional<QString> error() const { return m_error; }
    bool copied() const { return m_copied; }
    bool localOnly() const { return m_localOnly; }
    bool sharing() const { return m_sharing; }

    void requestCode();
    void share();
    void copy();
    // An answer to requestCode (also how renders show a state).
    void applyCode(const PhonePairResult& r);

signals:
    void changed();

private:
    ConnectorClient& m_client;
    CopyText m_copy;
    std::optional<QString> m_url;
    std::optional<QString> m_error;
    bool m_copied = false;
    bool m_localOnly = false;
    bool m_sharing = false;
};

// The browser-app section: how the app is served, and browser pairing links.
class WebAppSectionState final : public QObject {
    Q_OBJECT
public:
    WebAppSectionState(ConnectorClient& client, CopyText copy, QObject* parent = nullptr);

    std::optional<WebAppState> state() const { return m_state; }
    bool isPrivate() const { return m_private; }
    bool switching() const { return m_switching; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QString> link() const { return m_link; }
    bool pairing() const { return m_pairing; }
    std::optional<QString> pairError() const { return m_pairError; }
    bool copied() const { return m_copied; }

    // Tailscale counts as missing: known unusable while private sharing is off.
    bool tailscaleMissing() const { return m_state && !m_state->tailscale && !m_private; }
    bool toggleEnabled() const { return !m_switching && m_state && !tailscaleMissing(); }

    void load();
    void setPrivate(bool on); // a change made by the user
    void requestLink();
    void copy();
    // Answers to load and requestLink (also how renders show a state).
    void applyLoaded(const WebAppResult& r);
    void applyLink(const BrowserPairResult& r);

signals:
    void changed();

private:
    void apply(const WebAppResult& r);

    ConnectorClient& m_client;
    CopyText m_copy;
    std::optional<WebAppState> m_state;
    bool m_private = false;
    bool m_switching = false;
    std::optional<QString> m_error;
    std::optional<QString> m_link;
    bool m_pairing = false;
    std::optional<QString> m_pairError;
    bool m_copied = false;
};

// The remote-machine tab: an invitation, four ways to run it, and the watch
// for the machine that joins with it.
class RemoteMachineState final : public QObject {
    Q_OBJECT
public:
    enum class Method { Command, Ssh, Agent, Manual };
    static constexpr double kPollSeconds = 0.5;

    RemoteMachineState(ConnectorClient& client, CopyText copy, QObject* parent = nullptr);

    Method method() const { return m_method; }
    std::optional<MachineInvite> invite() const { return m_invite; }
    std::optional<QString> error() const { return m_error; }
    bool localOnly() const { return m_localOnly; }
    std::optional<QString> copied() const { return m_copied; }
    QStringList hosts() const { return m_hosts; }
    QString host() const { return m_host; }
    bool sshBusy() const { return m_sshBusy; }
    QString sshOutput() const { return m_sshOutput; }
    std::optional<QString> hostError() const { return m_hostError; }
    std::optional<QString> connected() const { return m_connected; }
    bool canInstall() const { return !m_host.isEmpty() && !m_sshBusy && m_invite; }

    // The view came on screen with this snapshot (none before the first).
    void start(const std::optional<MeshView>& view);
    // Every later snapshot; announces the first machine not seen before.
    void observe(const MeshView& view);
    void requestInvite();
    void setMethod(Method m);
    void setHost(const QString& host);
    void install();
    void copy(const QString& key, const QString& text);
    // Answers of the connector (also how renders show a state).
    void applyInvite(const InviteResult& r);
    void applyHosts(const QStringList& hosts);
    void applySsh(const QString& host, bool busy, const QString& output);

signals:
    void changed();

private:
    void poll();

    ConnectorClient& m_client;
    CopyText m_copy;
    Method m_method = Method::Command;
    std::optional<MachineInvite> m_invite;
    std::optional<QString> m_error;
    bool m_localOnly = false;
    std::optional<QString> m_copied;
    QStringList m_hosts;
    QString m_host;
    bool m_sshBusy = false;
    QString m_sshOutput;
    std::optional<QString> m_hostError;
    QSet<QString> m_known;
    QStringList m_lastIds;
    std::optional<QString> m_connected;
    QString m_job;
    Timer m_poll;
    Timer m_expiry;
};

QString methodLabel(RemoteMachineState::Method m);
QList<RemoteMachineState::Method> allMethods();

} // namespace halyard
