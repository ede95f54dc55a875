/*
 * Checks a host name before it reaches ssh: empty or overlong names are refused first, a name from
 * the user's config passes unless it starts with a hyphen or holds whitespace or a control
 * character, and any other name must match the plain pattern.
 */
#include "SshHost.h"

#include <QRegularExpression>

namespace halyard {

std::optional<QString> sshHostProblem(const QString& host, const QStringList& configHosts)
{
    if (host.isEmpty())
        return QStringLiteral("Choose a host first.");
    if (host.size() > kMaxSshHostLength)
        return QStringLiteral("That host name is too long.");
    // Even a configured name must never read as an option or hold a space.
    const bool configured = configHosts.contains(host) && !host.startsWith(QLatin1Char('-'))
        && !host.contains(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f\\x7f]")));
    if (configured)
        return std::nullopt;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!plain.match(host).hasMatch())
        return QStringLiteral("\"%1\" isn't a plain host name; add it to ~/.ssh/config and choose it there.").arg(host);
    return std::nullopt;
}

} // namespace halyard
