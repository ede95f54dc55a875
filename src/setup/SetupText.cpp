/*
 * Holds the setup window's fixed wording and the checks on what the user typed. `canSubmit` only
 * decides from non-blank fields whether the button is enabled. `inputProblem` returns the first
 * sentence describing a bad relay address, pairing code or name, and is checked when the button is
 * pressed.
 */
#include "SetupText.h"

#include <QSysInfo>
#include <QRegularExpression>
#include <QUrl>

namespace halyard::setup {

const QList<Mode>& modes()
{
    // The order in which the modes are offered, with Local first.
    static const QList<Mode> list{Mode::Local, Mode::Relay, Mode::Join};
    return list;
}

QString modeTitle(Mode mode)
{
    switch (mode) {
    case Mode::Local:
        return QStringLiteral("Just this computer");
    case Mode::Relay:
        return QStringLiteral("My relay");
    case Mode::Join:
        return QStringLiteral("Join with a code");
    }
    // Only reached for a value outside the enum.
    return {};
}

QString title(bool replacing)
{
    return replacing ? QStringLiteral("Set up Halyard again") : QStringLiteral("Set up Halyard");
}

QString buttonText(bool replacing) { return replacing ? QStringLiteral("Switch") : QStringLiteral("Set up"); }

QString subtitle()
{
    return QStringLiteral("Takes about a minute. Halyard finds the agents you already run in tmux and other terminals.");
}

QString replacingWarning()
{
    return QStringLiteral("This creates a new connection. Your phone and other computers must be paired again afterwards. "
                          "Your settings and integrations on this computer stay as they are.");
}

QString localDetails()
{
    return QStringLiteral("Recommended. Runs a relay on this computer. Your phone reaches it while this computer is "
                          "awake: at home over your network, and away from home through Tailscale, which shares the "
                          "relay on your tailnet (https://workstation.tail1234.ts.net:8443) when it's installed.");
}

QString relayDetails()
{
    return QStringLiteral("Creates a new end-to-end encrypted mesh on a relay you run on your own server, with this "
                          "computer as its primary connector.");
}

QString joinDetails() { return QStringLiteral("Adds this computer to a mesh you already have."); }

QString relayPlaceholder() { return QStringLiteral("https://relay.tail1234.ts.net"); }

QString codePlaceholder() { return QStringLiteral("From “Take Halyard with you” on your other computer"); }

// Strips only spaces and tabs, unlike `trimmed`, so a line break around the text stays and
// `inputProblem` can refuse it; for example " \tabc " gives "abc".
QString trimBlanks(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

QString defaultName()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Linux") : host;
}

bool canSubmit(Mode mode, const QString& relay, const QString& code, bool busy)
{
    if (busy)
        return false;
    if (mode == Mode::Relay)
        return !trimBlanks(relay).isEmpty();
    if (mode == Mode::Join)
        return !trimBlanks(code).isEmpty();
    // Local mode needs no field, so only busy blocks it.
    return true;
}

std::optional<QString> inputProblem(Mode mode, const QString& relay, const QString& code, const QString& name)
{
    if (mode == Mode::Relay) {
        const QString url = trimBlanks(relay);
        if (url.size() > kMaxRelayLength)
            return QStringLiteral("That relay address is too long; paste just the address, like %1.")
                .arg(relayPlaceholder());
        // Any whitespace left after trimming, such as a line break, is refused before parsing.
        if (url.contains(QRegularExpression(QStringLiteral("\\s"))))
            return QStringLiteral("A relay address has no spaces or line breaks in it.");
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            || parsed.host().isEmpty())
            return QStringLiteral("Enter the relay's address starting with https:// or http://, like %1.")
                .arg(relayPlaceholder());
        // Credentials in the address, as in user:pass@host, are refused even when the rest is
        // valid.
        if (!parsed.userInfo().isEmpty())
            return QStringLiteral("Leave the user name and password out of the relay address; put a token in the "
                                  "registration token field.");
    }
    // The code length uses full whitespace trimming, matching what the join command sends.
    if (mode == Mode::Join && code.trimmed().size() > kMaxCodeLength)
        return QStringLiteral("That pairing code is too long; copy just the code from “Take Halyard with you” on your other computer.");
    // The name is checked untrimmed, as `modeCommands` passes it.
    if (name.size() > kMaxNameLength)
        return QStringLiteral("Keep the name of this computer to %1 characters or fewer.").arg(kMaxNameLength);
    // Control characters such as a tab or newline, and the Unicode line and paragraph separators,
    // are refused.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QStringLiteral("The name of this computer must fit on one line.");
    return std::nullopt;
}

} // namespace halyard::setup
