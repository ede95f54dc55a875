/*
 * Builds what a notification says from an inbox item and its agent, then converts that to the
 * freedesktop form. The title depends on the item's kind, questions get option buttons, other
 * items get a trimmed body, and control characters become spaces.
 */
#include "app/NotifierContent.h"

#include "conversation/InboxLogic.h"

namespace halyard {

namespace {

// Control characters make some servers drop the whole message.
QString printable(QString text, bool keepLineFeeds)
{
    // Each code unit below 0x20, or equal to 0x7f, becomes a space. Line feeds survive only when
    // keepLineFeeds is set, which is the case for the body.
    for (QChar& c : text)
        if ((c.unicode() < 0x20 && !(keepLineFeeds && c == QLatin1Char('\n'))) || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text;
}

} // namespace

QString optionButtonTitle(const Option& option)
{
    QString label = option.label;
    label.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Counts UTF-16 units. A 45-unit label becomes its first 39 units plus the ellipsis, 40 in
    // all; a label of exactly 40 units stays whole.
    if (label.size() > kButtonLabel)
        label = label.left(kButtonLabel - 1) + QChar(0x2026);
    return QString::number(option.n) + QStringLiteral(". ") + label;
}

NotifierContent notifierContent(const Item& item, const std::optional<Agent>& agent)
{
    NotifierContent c;
    const QString name = agent ? agent->name : QStringLiteral("An agent");
    // The health kind is checked first, so it takes the fixed title even if the item is also a
    // question.
    if (item.kind == QLatin1String("health"))
        c.title = QStringLiteral("Halyard noticed");
    else if (item.isQuestion())
        c.title = name + QStringLiteral(" asks");
    else
        c.title = name + QStringLiteral(" finished");
    c.subtitle = item.title;
    // Only non-questions get a body, cut to 200 characters. Questions get up to three option
    // buttons instead, whose keys follow the "opt:N" form that Notifier::respond parses.
    if (!item.isQuestion() && item.body && !item.body->isEmpty())
        c.body = item.body->left(kNotifiedBody);
    if (item.isQuestion() && item.options)
        for (const Option& o : item.options->mid(0, kNotifiedButtons))
            c.buttons.append({QStringLiteral("opt:") + QString::number(o.n), optionButtonTitle(o)});
    c.replyPlaceholder = inbox::cardParts(item).placeholder;
    return c;
}

platform::Notification freedesktopNotification(const NotifierContent& content)
{
    platform::Notification n;
    n.title = printable(content.title, false);
    n.body = printable(content.subtitle, false);
    if (content.body)
        n.body += QLatin1Char('\n') + printable(*content.body, true);
    // The "default" action always comes first, so a click on the notification itself reaches the
    // handler as a non-option action.
    n.actions.append({QStringLiteral("default"), QStringLiteral("Open")});
    for (const auto& [key, label] : content.buttons)
        n.actions.append({key, printable(label, false)});
    n.replyPlaceholder = content.replyPlaceholder;
    return n;
}

} // namespace halyard
