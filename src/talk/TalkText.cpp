/*
 * Works out the Talk panel's wording from the model's records, using free functions that keep no
 * state. whereItGoes reads the agent name before the first colon and picks a sentence by that
 * agent's source. shownText shortens very long lines. The caption and mark helpers map a chat
 * entry's state to what is drawn beside it.
 */
#include "talk/TalkText.h"

#include <QLocale>

namespace halyard::talk {

const QString kScreenshotGone =
    QStringLiteral("The screenshot was deleted before it was sent. Point at it again, or send without it.");

namespace {

// The first non-empty piece between colons, as typed.
QString firstPiece(const QString& text)
{
    // Empty pieces are skipped. For "::heron: fix" the pieces at 0 and 1 are empty, so the scan
    // returns "heron". Text with no colon comes back whole, and text made only of colons comes
    // back empty.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char(':'), start);
        if (end < 0)
            end = text.size();
        if (end > start)
            return text.mid(start, end - start);
        start = end + 1;
    }
    return {};
}

} // namespace

QString whereItGoes(const QString& text, const QList<Agent>& agents)
{
    const QString name = firstPiece(text);
    const Agent* found = nullptr;
    // The match is exact and case-sensitive, so " heron" with a leading space names no agent.
    if (!name.isEmpty())
        for (const Agent& a : agents)
            if (a.name == name) {
                found = &a;
                break;
            }
    if (!found)
        return QStringLiteral("Talking to Halyard");
    // An agent with no source is taken as "tarn". Any source other than the three named here gets
    // the tmux sentence.
    const QString source = found->source.value_or(QStringLiteral("tarn"));
    if (source == QLatin1String("Codex app"))
        return QStringLiteral("Sending goes to ") + name + QStringLiteral(" through Codex");
    if (source == QLatin1String("Claude app"))
        return name + QStringLiteral(" is in the Claude app; answer it there");
    if (source != QLatin1String("tarn"))
        return QStringLiteral("Sending moves ") + name + QStringLiteral(" into tmux");
    return QStringLiteral("Talking to ") + name;
}

QString targetTitle(const Agent& agent)
{
    return agent.title.isEmpty() ? agent.name : agent.title;
}

QString placeholder(const std::optional<Agent>& target)
{
    if (!target)
        return QStringLiteral("Type a command…");
    return QStringLiteral("Message ") + targetTitle(*target) + QStringLiteral("…");
}

QString emptyStateBody(const std::optional<Agent>& target)
{
    if (target)
        return QStringLiteral("It goes straight to ") + target->name + QStringLiteral(", word for word.");
    return QStringLiteral("Halyard sends it to the agent already on that work, starts a new one, or answers "
                          "questions like “what's everyone doing?”");
}

QString shownText(const QString& text)
{
    if (text.size() <= kShownChars)
        return text;
    qsizetype cut = kShownChars;
    // Length counts UTF-16 units. For 2,005 units with a high surrogate at index 1999, the cut is
    // 1999 and the tail reads "… (6 more characters)".
    if (text.at(cut - 1).isHighSurrogate())
        --cut; // never half an emoji
    return text.left(cut) + QStringLiteral("… (%1 more characters)").arg(QLocale(QLocale::English).toString(text.size() - cut));
}

QString meCaption(ChatEntry::State state)
{
    switch (state) {
    case ChatEntry::State::Waiting: return QStringLiteral("Finding the right agent");
    case ChatEntry::State::Undoable: return QStringLiteral("Sending… esc to take it back");
    default: return {};
    }
}

LineMark cleatMark(ChatEntry::State state)
{
    switch (state) {
    case ChatEntry::State::Answer: return LineMark::None;
    case ChatEntry::State::Failed: return LineMark::Cross;
    // Every state except Answer and Failed, Ok among them, gets a check.
    default: return LineMark::Check;
    }
}

QString screenUnavailable(const QString& instruction)
{
    return QStringLiteral("Halyard can't grab your screen in this session. ") + instruction;
}

QString tooLong(qsizetype chars)
{
    // The English locale groups digits whatever the system locale is, so 150000 shows as 150,000.
    const QLocale en(QLocale::English);
    return QStringLiteral("That's too long to send: %1 characters, and at most %2 fit in one request.")
        .arg(en.toString(chars), en.toString(kMaxChars));
}

} // namespace halyard::talk
