/*
 * Turns a batch of new items into one spoken sentence and delivers it: needsYouAnnouncement builds
 * the text from the batch's questions, and Announcer::announce records it, passes it to
 * onAnnounce, then sets it as the target widget's accessible description and raises the matching
 * accessibility events.
 */
#include "Announcer.h"

#include <QAccessible>
#include <QWidget>

namespace halyard {

// Names are kept once each in first-seen order, so two questions from heron give "heron needs you:
// " with the first question's title, while heron, otter, heron give "2 agents need you: heron,
// otter".
std::optional<QString> needsYouAnnouncement(const QList<Item>& items,
                                            const std::function<QString(const QString&)>& agentName)
{
    QStringList names;
    const Item* first = nullptr;
    for (const Item& item : items) {
        if (!item.isQuestion())
            continue;
        QString name = agentName ? agentName(item.agent) : QString();
        if (name.isEmpty())
            name = QStringLiteral("An agent");
        if (!names.contains(name))
            names << name;
        if (!first)
            first = &item;
    }
    if (!first)
        return std::nullopt;
    if (names.size() == 1)
        return names.first() + QStringLiteral(" needs you: ") + first->title;
    return QStringLiteral("%1 agents need you: %2").arg(names.size()).arg(names.join(QStringLiteral(", ")));
}

Announcer::Announcer(QObject* parent) : QObject(parent) {}

void Announcer::setTarget(QWidget* target)
{
    m_target = target;
}

void Announcer::announce(const QString& sentence)
{
    if (sentence.isEmpty())
        return;
    // Recorded and passed to onAnnounce even with no target, so last() and the tooltip follow
    // every non-empty sentence.
    m_last = sentence;
    if (onAnnounce)
        onAnnounce(sentence);
    if (!m_target)
        return;
    m_target->setAccessibleDescription(sentence);
    // setAccessibleDescription sends no event when the text is unchanged;
    // a repeated sentence is news all the same.
    QAccessibleEvent changed(m_target.data(), QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent said(m_target.data(), sentence);
    said.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&said);
#endif
}

} // namespace halyard
