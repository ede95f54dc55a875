/*
 * Holds the theme choice read from Prefs, resolves it against the desktop's light or dark
 * preference to a Palette, and pushes that palette into every registered window. apply() is the
 * one path for all changes. It resolves again, reapplies to live windows, and emits changed only
 * when the palette object or the identity string differs. Palettes are compared by address.
 */
#include "style/ThemeStore.h"

#include "platform/ColorScheme.h"

#include <QSettings>

namespace halyard {

ThemeStore& ThemeStore::shared()
{
    // Kept on the heap so no destructor runs at exit.
    static ThemeStore* store = new ThemeStore(); // lives for the whole run
    return *store;
}

ThemeStore::ThemeStore(ColorScheme* scheme, QObject* parent)
    : QObject(parent), m_palette(&Palette::fallback())
{
    // The scheme must be attached before reload, since apply reads prefersDark.
    attachScheme(scheme);
    reload();
}

ThemeStore::~ThemeStore() = default;

void ThemeStore::reload()
{
    const QString stored = Prefs::shared().theme();
    m_choice = stored.isEmpty() ? defaultChoice() : stored;
    // Emitted on every reload, even when the choice is the same.
    emit choiceChanged(m_choice);
    apply();
}

void ThemeStore::setChoice(const QString& choice)
{
    // Written to the settings even when unchanged; apply still runs.
    Prefs::shared().setTheme(choice);
    if (choice != m_choice) {
        m_choice = choice;
        emit choiceChanged(m_choice);
    }
    apply();
}

QString ThemeStore::themeIdentity() const
{
    // For example "system" resolved to a dark palette gives "system-d".
    return m_choice + (m_palette->isDark ? QLatin1String("-d") : QLatin1String("-l"));
}

const Palette& ThemeStore::resolve(const QString& choice, bool desktopPrefersDark)
{
    if (choice == QLatin1String("system"))
        return *Palette::byId(desktopPrefersDark ? QStringLiteral("cleat-black") : QStringLiteral("cleat-light"));
    if (const Palette* p = Palette::byId(choice))
        return *p;
    return Palette::fallback();
}

bool ThemeStore::desktopKnown() const
{
    return m_scheme && m_scheme->preference() != ColorScheme::Preference::None;
}

bool ThemeStore::prefersDark() const
{
    return m_scheme && m_scheme->prefersDark();
}

void ThemeStore::attachScheme(ColorScheme* scheme)
{
    // Drops the old connection so a replaced scheme no longer triggers apply.
    QObject::disconnect(m_schemeConnection);
    if (!scheme) {
        // Created once and kept, so returning to nullptr reuses the same desktop scheme.
        if (!m_ownScheme)
            m_ownScheme = ColorScheme::createSystem();
        scheme = m_ownScheme.get();
    }
    m_scheme = scheme;
    m_schemeConnection = connect(scheme, &ColorScheme::changed, this, [this] {
        apply();
        emit desktopChanged();
    });
}

void ThemeStore::setColorScheme(ColorScheme* scheme)
{
    attachScheme(scheme);
    apply();
    emit desktopChanged();
}

void ThemeStore::apply()
{
    const Palette& next = resolve(m_choice, prefersDark());
    const bool paletteChanged = &next != m_palette;
    m_palette = &next;
    const QString identity = themeIdentity();
    const bool identityChanged = identity != m_identity;
    m_identity = identity;

    // Drops windows already destroyed before applying to the rest.
    std::erase_if(m_windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    for (const auto& w : m_windows)
        applyTo(w);

    if (paletteChanged || identityChanged)
        emit changed();
}

void ThemeStore::applyTo(QWidget* window) const
{
    window->setPalette(qtPalette(*m_palette));
    window->setProperty("halyardDark", m_palette->isDark);
}

void ThemeStore::registerWindow(QWidget* window)
{
    if (!window)
        return;
    std::erase_if(m_windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    // A window registered twice is only refreshed, not added again.
    for (const auto& w : m_windows)
        if (w == window) {
            applyTo(window);
            return;
        }
    m_windows.emplace_back(window);
    applyTo(window);
}

int ThemeStore::registeredWindows() const
{
    return int(std::count_if(m_windows.begin(), m_windows.end(), [](const QPointer<QWidget>& w) { return !w.isNull(); }));
}

const Palette& currentPalette()
{
    return ThemeStore::shared().palette();
}

} // namespace halyard
