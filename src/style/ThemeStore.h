#pragma once

#include "style/Palette.h"
#include "base/Prefs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace halyard {

class ColorScheme;

// The user's theme choice, resolved to the current palette. Views read
// palette() when they paint; Themed hosts rebuild on changed().
class ThemeStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY choiceChanged)
public:
    static ThemeStore& shared();

    // A store of its own (tests). It reads the stored choice at once.
    explicit ThemeStore(ColorScheme* scheme = nullptr, QObject* parent = nullptr);
    ~ThemeStore() override;

    // A theme id or "system". Absent from the settings: "cleat-black".
    QString choice() const { return m_choice; }
    // Stores the choice under "theme" and applies it.
    void setChoice(const QString& choice);

    const Palette& palette() const { return *m_palette; }
    // The choice, then "-d" or "-l": a view tree built for one identity is
    // stale under any other.
    QString themeIdentity() const;

    // Follows the theme until the window is destroyed.
    void registerWindow(QWidget* window);
    int registeredWindows() const;

    // Replaces the desktop preference source (not owned); nullptr goes back
    // to the desktop's own.
    void setColorScheme(ColorScheme* scheme);
    // Reads "theme" again (tests that changed the settings underneath).
    void reload();

    // The desktop's own light or dark preference, whatever the app's theme:
    // what a picture drawn on the desktop's panel goes by.
    bool desktopKnown() const;
    bool desktopPrefersDark() const { return prefersDark(); }

    // Resolution alone: "system" follows the desktop, unknown ids fall back.
    static const Palette& resolve(const QString& choice, bool desktopPrefersDark);

    static QString defaultChoice() { return Prefs::fallback(Prefs::Theme).toString(); }

signals:
    void choiceChanged(const QString& choice);
    // The palette or the identity changed: redraw or rebuild.
    void changed();
    // The desktop's preference changed.
    void desktopChanged();

private:
    void apply();
    void applyTo(QWidget* window) const;
    bool prefersDark() const;
    void attachScheme(ColorScheme* scheme);

    QString m_choice;
    const Palette* m_palette;
    QString m_identity;
    std::unique_ptr<ColorScheme> m_ownScheme;
    QPointer<ColorScheme> m_scheme;
    QMetaObject::Connection m_schemeConnection;
    std::vector<QPointer<QWidget>> m_windows;
};

// The palette every view reads: ThemeStore::shared().palette().
const Palette& currentPalette();

} // namespace halyard
