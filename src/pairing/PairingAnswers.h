#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The connector's answers about pairing and remote machines, read into
// values. Pure: every function takes the HTTP status (0 when no answer
// arrived) and the body, and is tested with tables.
namespace halyard {

// What api/webapp says about the browser app. Every key may be absent; a key
// of the wrong type makes the whole answer undecodable.
struct WebAppState {
    bool isPrivate = false;
    QString privateUrl;
    QString publicUrl;
    QString url;
    QString error;
    bool tailscale = true;
    QString tailscaleError;

    bool operator==(const WebAppState&) const = default;
};
std::optional<WebAppState> decodeWebAppState(const QByteArray& body);

// One invitation for a remote machine (api/invite); every key required.
struct MachineInvite {
    QString invite;
    QString fingerprint;
    QString command;
    QString prompt;
    QStringList steps;
    qint64 expires = 0;

    bool operator==(const MachineInvite&) const = default;
};
std::optional<MachineInvite> decodeMachineInvite(const QByteArray& body);

// The body as UTF-8 (bad bytes replaced), trimmed; empty without a body.
QString trimmedBody(const std::optional<QByteArray>& body);

// POST api/pair for the phone app.
struct PhonePairResult {
    std::optional<QString> url;
    bool localOnly = false;
    std::optional<QString> error; // none on 200; may be empty (nothing answered)
};
PhonePairResult phonePairResult(int status, const std::optional<QByteArray>& body);

// POST api/share: none on 200, else the trimmed body.
std::optional<QString> shareError(int status, const std::optional<QByteArray>& body);

// GET or POST api/webapp.
struct WebAppResult {
    std::optional<WebAppState> state;
    std::optional<QString> error;
};
WebAppResult webAppResult(int status, const std::optional<QByteArray>& body);

// POST api/pair for a browser.
struct BrowserPairResult {
    std::optional<QString> link; // "" when the answer has no browser address
    std::optional<QString> error;
};
BrowserPairResult browserPairResult(int status, const std::optional<QByteArray>& body);

// POST api/invite.
struct InviteResult {
    std::optional<MachineInvite> invite;
    bool localOnly = false;
    std::optional<QString> error; // set when there is neither an invite nor a 409
};
InviteResult inviteResult(int status, const std::optional<QByteArray>& body);

// GET api/ssh-hosts: a JSON array of strings, else nothing.
QStringList sshHostsFrom(int status, const std::optional<QByteArray>& body);

// The output box's text for an api/ssh-install answer: `output`, then
// "Error: " + `error`, each when not empty. With no answer at all it says
// that the connector isn't running rather than going blank.
QString sshInstallText(int status, const std::optional<QByteArray>& body);

// The job of a followed installation, when the connector started one.
struct SshJob {
    QString id;
};
std::optional<SshJob> sshJobFrom(int status, const std::optional<QByteArray>& body);

// One look at a followed installation.
struct SshProgress {
    QString output;
    QString error;
    bool done = false;
};
std::optional<SshProgress> sshProgressFrom(int status, const std::optional<QByteArray>& body);
QString sshProgressText(const SshProgress& p);

// Whether a link can be drawn as a QR code and scanned: a URL with a scheme,
// short enough for a phone camera to read reliably.
constexpr int kMaxQrLinkLength = 1024;
bool scannableLink(const QString& link);

// The machine that has just joined: the first id (in the snapshot's order)
// not yet known. The caller adds it to `known`.
struct MachineSeen {
    QString id;
    QString name;
};
std::optional<MachineSeen> newMachine(const QList<MachineSeen>& machines, const QSet<QString>& known);

} // namespace halyard
