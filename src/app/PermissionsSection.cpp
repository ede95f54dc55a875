/*
 * Lists the five permissions, each as a row with an icon, its texts, an optional note and a
 * button, followed by the current instruction and a footer. Every statusChanged or
 * instructionChanged rebuilds all rows from the Permissions object. Showing the section registers
 * it as a watcher for quick polling and hiding it unregisters it, with m_watching keeping the two
 * calls paired.
 */
#include "app/PermissionsSection.h"

#include "app/Permissions.h"
#include "app/RenderRegistry.h"
#include "platform/PermissionProbes.h"
#include "style/Palette.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace halyard {

const QString PermissionsSection::kFooter = QStringLiteral(
    "Your desktop has no switch per app for most of these: a row that still shows here says what to change, "
    "and clears by itself once it's done.");

namespace {

QLabel* text(const QString& s, int px, const QColor& color, bool bold = false)
{
    // Each call makes a new parentless label, which the layout it is added to reparents.
    auto* l = new QLabel(s);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setBold(bold);
    l->setFont(f);
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

} // namespace

PermissionsSection::PermissionsSection(Permissions& permissions, QWidget* parent)
    : QWidget(parent), m_permissions(permissions)
{
    const Palette& pal = currentPalette();
    setAccessibleName(QStringLiteral("Permissions"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(8);
    outer->addWidget(text(QStringLiteral("Permissions"), 13, pal.text, true));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    outer->addLayout(m_rows);
    // Starts empty; rebuild sets its text and hides it while there is no instruction.
    m_instruction = text({}, 12, pal.text2);
    m_instruction->setAccessibleName(QStringLiteral("Permission instruction"));
    outer->addWidget(m_instruction);
    outer->addWidget(text(kFooter, 11, pal.text3));
    outer->addStretch(1);
    connect(&m_permissions, &Permissions::statusChanged, this, &PermissionsSection::rebuild);
    connect(&m_permissions, &Permissions::instructionChanged, this, &PermissionsSection::rebuild);
    rebuild();
}

void PermissionsSection::rebuild()
{
    const Palette& pal = currentPalette();
    // Deletes the old rows and their widgets first, so buttons from earlier builds, and their
    // connections, don't pile up.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const PermissionMap status = m_permissions.status();
    for (PermissionKind kind : kPermissionKinds) {
        const PermissionText t = permissionText(kind);
        // A kind missing from the map is shown as notAsked, so its button reads "Allow".
        const PermissionStatus s = status.value(kind, PermissionStatus::notAsked);
        const bool granted = s == PermissionStatus::granted;

        auto* row = new QWidget;
        row->setAccessibleName(t.title);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(symbol(granted ? "checkmark.circle.fill" : "exclamationmark.circle",
                               granted ? pal.done : pal.blocked, 18)
                            .pixmap(18, 18));
        icon->setAccessibleName(granted ? QStringLiteral("granted") : QStringLiteral("missing"));
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(text(t.title, 13, pal.text));
        texts->addWidget(text(t.description, 11, pal.text2));
        if (const QString note = m_permissions.note(kind); !note.isEmpty())
            texts->addWidget(text(note, 11, pal.text3));
        h->addLayout(texts, 1);
        // Granted rows get no button, and denied rows offer "Open Settings".
        if (const QString label = permissionButton(s); !label.isEmpty()) {
            auto* b = new QPushButton(label);
            b->setAccessibleName(t.title + QStringLiteral(": ") + label);
            // The kind is captured by value, so each button requests its own row's permission.
            connect(b, &QPushButton::clicked, this, [this, kind] { m_permissions.request(kind); });
            h->addWidget(b, 0, Qt::AlignVCenter);
        }
        m_rows->addWidget(row);
    }
    m_instruction->setText(m_permissions.instruction());
    m_instruction->setVisible(!m_permissions.instruction().isEmpty());
}

void PermissionsSection::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The flag keeps watch and unwatch paired even if show or hide events repeat.
    if (!m_watching) {
        m_watching = true;
        m_permissions.watch();
    }
}

void PermissionsSection::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (m_watching) {
        m_watching = false;
        m_permissions.unwatch();
    }
}

QWidget* renderPermissions(RenderContext&)
{
    // Uses the shared instance, so the rendered section reflects the desktop's real probes.
    auto* w = new PermissionsSection(Permissions::shared());
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, currentPalette().bg);
    w->setPalette(p);
    // The width is fixed first, so adjustSize computes the height from the wrapped text.
    w->setFixedWidth(420);
    w->adjustSize();
    return w;
}

} // namespace halyard
