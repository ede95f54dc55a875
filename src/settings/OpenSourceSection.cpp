#include "OpenSourceSection.h"

#include "SettingsStyle.h"
#include "SettingsWidgets.h"
#include "conversation/InboxControls.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace halyard {

namespace {

QWidget* itemLabel(const LicenseList::Item& item, QWidget* parent)
{
    const Palette& pal = currentPalette();
    const LicenseStyle& st = kLicenseStyle;
    auto* row = new QWidget(parent);
    row->setAccessibleName(item.name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* name = settingsLabel(item.name, st.name, pal.text, row);
    name->setWordWrap(false);
    h->addWidget(name);
    if (!item.version.isEmpty()) {
        auto* version = settingsLabel(item.version, st.detail, pal.text3, row);
        version->setWordWrap(false);
        h->addWidget(version);
    }
    h->addStretch(1);
    auto* license = settingsLabel(item.license, st.detail, pal.text3, row);
    license->setWordWrap(false);
    h->addWidget(license);
    return row;
}

QWidget* itemText(const LicenseList::Item& item, QWidget* parent)
{
    const LicenseStyle& st = kLicenseStyle;
    auto* text = settingsLabel(breakableText(item.text), st.text, currentPalette().text2, parent);
    text->setFont(monoFont(st.text));
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setContentsMargins(0, st.textPad, 0, st.textPad);
    text->setAccessibleName(item.name + QStringLiteral(" licence"));
    return text;
}

} // namespace

Disclosure::Disclosure(QWidget* label, std::function<QWidget*(QWidget*)> fill, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    m_arrow = new QToolButton(this);
    m_arrow->setArrowType(Qt::RightArrow);
    m_arrow->setAutoRaise(true);
    m_arrow->setFixedSize(16, 16);
    m_arrow->setAccessibleName(label->accessibleName());
    m_arrow->setCheckable(true);
    head->addWidget(m_arrow, 0, Qt::AlignVCenter);
    head->addWidget(label, 1);
    column->addLayout(head);
    connect(m_arrow, &QToolButton::toggled, this, &Disclosure::setOpen);
}

bool Disclosure::isOpen() const { return m_arrow->isChecked(); }

void Disclosure::setOpen(bool open)
{
    m_arrow->setChecked(open);
    m_arrow->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    if (open && !m_content) {
        m_content = m_fill(this);
        layout()->addWidget(m_content);
    }
    if (m_content)
        m_content->setVisible(open);
}

QString OpenSourceSection::missingText() { return QStringLiteral("The license list is missing from this build."); }

OpenSourceSection::OpenSourceSection(const QList<LicenseList::Group>& list, QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Open-source libraries"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = settingsLabel(QStringLiteral("Open-source libraries"), kSettingsStyle.body, currentPalette().text, this);
    m_outer = new Disclosure(
        title,
        [list](QWidget* host) {
            const Palette& pal = currentPalette();
            const LicenseStyle& st = kLicenseStyle;
            auto* content = new QWidget(host);
            auto* v = new QVBoxLayout(content);
            v->setContentsMargins(20, 4, 0, 0);
            v->setSpacing(4);
            if (list.isEmpty())
                v->addWidget(settingsLabel(missingText(), kSettingsStyle.note, pal.text3, content));
            for (const LicenseList::Group& group : list) {
                auto* heading = settingsLabel(group.title, st.groupTitle, pal.text3, content, QFont::DemiBold);
                heading->setContentsMargins(0, st.groupPad, 0, 0);
                v->addWidget(heading);
                for (const LicenseList::Item& item : group.items)
                {
                    auto* d = new Disclosure(itemLabel(item, content), [item](QWidget* h) { return itemText(item, h); },
                                             content);
                    d->setAccessibleName(item.name);
                    v->addWidget(d);
                }
            }
            return content;
        },
        this);
    column->addWidget(m_outer);
}

void OpenSourceSection::expand(const QString& item)
{
    m_outer->setOpen(true);
    if (item.isEmpty())
        return;
    for (Disclosure* inner : m_outer->findChildren<Disclosure*>())
        if (inner->accessibleName() == item)
            inner->setOpen(true);
}

} // namespace halyard
