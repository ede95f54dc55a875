#include "pop/UsageView.h"

#include "connector/ConnectorClient.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace halyard {

namespace {

QLabel* label(const QString& text, qreal size, const QColor& color, QFont::Weight weight = QFont::Normal,
              bool digits = false)
{
    auto* l = new QLabel(text);
    // Qt 6.4 cannot ask for tabular figures; Inter's digits are close to even.
    Q_UNUSED(digits);
    l->setFont(uiFont(size, weight));
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QColor groupColor(const QString& name)
{
    const Rgb c = usageGroupColor(name);
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b));
}

} // namespace

UsageBar::UsageBar(int left, QColor color, QWidget* parent) : QWidget(parent), m_left(left), m_color(color)
{
    setFixedHeight(int(kUsageStyle.bar));
    setAccessibleName(QStringLiteral("%1% left").arg(left));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize UsageBar::sizeHint() const
{
    return {100, int(kUsageStyle.bar)};
}

void UsageBar::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    p.setBrush(pal.hairline());
    p.drawRoundedRect(rect(), r, r);
    const qreal w = width() * std::clamp(m_left, 0, 100) / 100.0;
    if (w > 0) {
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(0, 0, w, height()), r, r);
    }
}

UsageView::UsageView(ConnectorClient* client, std::optional<UsageData> data, Clock& clock, QWidget* parent)
    : QWidget(parent), m_client(client), m_clock(clock), m_data(std::move(data))
{
    setAccessibleName(QStringLiteral("Usage"));
    setFixedWidth(kUsageStyle.width);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kUsageStyle.pad, kUsageStyle.pad, kUsageStyle.pad, kUsageStyle.pad);
    m_column->setSpacing(kUsageStyle.groupSpacing);
    rebuild();
    if (m_data || !m_client)
        return;
    const QPointer<UsageView> weak(this);
    m_client->get(QStringLiteral("api/usage"), [weak](std::optional<QByteArray> body, int) {
        if (!weak)
            return;
        weak->m_data = body ? decodeUsage(*body) : std::nullopt;
        weak->m_failed = !weak->m_data;
        weak->rebuild();
    });
}

void UsageView::rebuild()
{
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    const UsageStyle& st = kUsageStyle;
    const Palette& pal = currentPalette();
    const auto message = [&](const QString& text) {
        QLabel* l = label(text, st.message, pal.text2);
        l->setWordWrap(true);
        m_column->addWidget(l);
    };
    if (!m_data)
        message(m_failed ? usage::kFailed : usage::kReading);
    else if (m_data->groups.isEmpty())
        message(usage::kEmpty);
    else {
        const qint64 now = m_clock.wallMs();
        for (const UsageData::Group& g : m_data->groups) {
            auto* group = new QWidget;
            auto* col = new QVBoxLayout(group);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(st.rowSpacing + 3);
            auto* head = new QHBoxLayout;
            head->setSpacing(6);
            head->addWidget(label(g.name, st.name, pal.text, QFont::DemiBold));
            if (g.plan)
                head->addWidget(label(*g.plan, st.plan, pal.text3));
            head->addStretch(1);
            col->addLayout(head);
            if (g.error) {
                QLabel* e = label(*g.error, st.plan, pal.text2);
                e->setWordWrap(true);
                col->addWidget(e);
            }
            for (const UsageData::Row& r : g.rows) {
                auto* row = new QVBoxLayout;
                row->setSpacing(st.rowSpacing);
                auto* line = new QHBoxLayout;
                line->addWidget(label(r.label, st.label, pal.text));
                line->addStretch(1);
                line->addWidget(label(usageRowDetail(r, now), st.detail, pal.text2, QFont::Normal, true));
                row->addLayout(line);
                row->addWidget(new UsageBar(r.left, usageLow(r.left) ? pal.danger : groupColor(g.name)));
                col->addLayout(row);
            }
            m_column->addWidget(group);
        }
    }
    m_column->addStretch(1);
    updateGeometry();
    emit contentChanged();
}

} // namespace halyard
