/*
 * Chooses what the mascot card says and where it sits when there is no bar, with pure functions.
 */
#include "mascot/MascotLogic.h"

#include <algorithm>

namespace halyard {

std::optional<MascotOffer> mascotOffer(const QList<Item>& items,
                                       const std::function<std::optional<Agent>(const QString&)>& agent,
                                       bool doubleOption, bool fromLeft)
{
    // Questions are dropped. For three items of which one is a question, two remain: the last of
    // them is offered and more is 1, giving "Name and 1 more are done".
    QList<Item> finished;
    for (const Item& i : items)
        if (!i.isQuestion())
            finished << i;
    if (finished.isEmpty())
        return std::nullopt;
    MascotOffer offer;
    offer.item = finished.last();
    MascotCard& c = offer.card;
    const std::optional<Agent> a = agent ? agent(offer.item.agent) : std::nullopt;
    if (a) {
        c.kind = a->kind;
        // No source at all counts the same as the source "tarn".
        c.tarn = !a->source || *a->source == QLatin1String("tarn");
        c.name = a->title.isEmpty() ? a->name : a->title;
    } else {
        // For an unknown agent, kind and tarn keep the card's defaults, "claude" and true.
        c.name = QStringLiteral("An agent");
    }
    c.more = std::max(0, int(finished.size()) - 1);
    c.fromLeft = fromLeft;
    c.keys = mascotKeys(doubleOption);
    return offer;
}

QStringList mascotKeys(bool doubleOption)
{
    return doubleOption ? QStringList{QStringLiteral("Alt"), QStringLiteral("Alt")}
                        : QStringList{QStringLiteral("Alt"), QStringLiteral("Enter")};
}

QString mascotLine(const QString& name, int more)
{
    if (more == 0)
        return name + QStringLiteral(" is done");
    return name + QStringLiteral(" and ") + QString::number(more) + QStringLiteral(" more are done");
}

QRectF mascotFallbackFrame(const std::optional<QRectF>& vf)
{
    // With a visible frame whose right is 1920 and bottom 1080: x = 1920-330-70 = 1520 and y =
    // 1080-200-72 = 808. With no frame, x = -400 and y = 200.
    const double x = vf ? vf->right() - mascot::kWidth - 70 : -mascot::kWidth - 70;
    const double y = vf ? vf->bottom() - 200 - mascot::kHeight : 200;
    return QRectF(x, y, mascot::kWidth, mascot::kHeight);
}

} // namespace halyard
