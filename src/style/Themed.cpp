#include "style/Themed.h"

#include "style/ThemeStore.h"

#include <QVBoxLayout>

namespace halyard {

Themed::Themed(Factory factory, QWidget* parent) : Themed(std::move(factory), ThemeStore::shared(), parent) {}

Themed::Themed(Factory factory, ThemeStore& store, QWidget* parent)
    : QWidget(parent), m_factory(std::move(factory)), m_store(store)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_store, &ThemeStore::changed, this, &Themed::onThemeChanged);
    rebuild();
}

void Themed::onThemeChanged()
{
    if (m_store.themeIdentity() != m_identity)
        rebuild();
}

void Themed::rebuild()
{
    m_identity = m_store.themeIdentity();
    setPalette(qtPalette(m_store.palette()));
    setProperty("halyardDark", m_store.palette().isDark);

    // The change may come from a control inside the old tree (the theme
    // picker), so the old tree is only hidden now and deleted once its
    // handler has returned.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content.clear();
    }
    if (m_factory)
        m_content = m_factory();
    if (m_content) {
        m_content->setParent(this);
        layout()->addWidget(m_content);
        m_content->show();
    }
    updateGeometry();
    emit rebuilt(m_content);
}

QSize Themed::sizeHint() const
{
    return m_content ? m_content->sizeHint() : QWidget::sizeHint();
}

QSize Themed::minimumSizeHint() const
{
    return m_content ? m_content->minimumSizeHint() : QWidget::minimumSizeHint();
}

} // namespace halyard
