/*
 * Builds the fixed list of themes from hex colour strings, looks themes up by id, and derives
 * further colours from a palette: status colours, white-or-black ink roles, the accent gradient
 * and a full QPalette for standard Qt widgets. Themes live in a function-local static vector
 * created on first call. The pointer from byId and the reference from fallback point into that
 * vector. Derived colours are computed on each call and never stored.
 */
#include "style/Palette.h"

#include <QLinearGradient>

namespace halyard {

namespace {

// Colours arrive as "#RRGGBB" strings parsed by QColor. Both accent colours stay invalid unless
// the id starts with "cleat-", and accentBrush reads invalid as "use the plain stroke".
Palette make(const char* id, const char* name, bool dark, const char* bg, const char* raised,
             const char* text, const char* text2, const char* text3, const char* working,
             const char* blocked, const char* done, const char* danger)
{
    Palette p{QString::fromUtf8(id), QString::fromUtf8(name), dark,
              QColor(bg), QColor(raised), QColor(text), QColor(text2), QColor(text3),
              QColor(working), QColor(blocked), QColor(done), QColor(danger), QColor(), QColor()};
    // The house themes stroke their accents blue to violet.
    if (p.id.startsWith(QLatin1String("cleat-"))) {
        // Dark themes get a stronger gradient, alpha 0.42 against 0.32 on light ones.
        const float a = dark ? 0.42f : 0.32f;
        p.accentTop = QColor::fromRgbF(0.31f, 0.55f, 0.99f, a);
        p.accentBottom = QColor::fromRgbF(0.55f, 0.42f, 0.98f, a);
    }
    return p;
}

} // namespace

const std::vector<Palette>& Palette::all()
{
    // Order here is picker order, and the first entry is what fallback returns, so moving it
    // changes the default theme.
    static const std::vector<Palette> themes = {
        make("cleat-black", "Cleat Night", true, "#0A0E1C", "#151B2F", "#F4F5F9", "#A6AEC6", "#7882A0", "#4F8DFD", "#F5B544", "#4ADE80", "#F87171"),
        make("cleat-light", "Cleat Light", false, "#F3F5FB", "#FFFFFF", "#15161C", "#585B6B", "#7D8296", "#2F6FE6", "#C98A12", "#1F9D55", "#D93F3F"),
        make("tokyo-night", "Tokyo Night", true, "#1A1B26", "#24283B", "#C0CAF5", "#A9B1D6", "#565F89", "#7AA2F7", "#E0AF68", "#9ECE6A", "#F7768E"),
        make("catppuccin", "Catppuccin Mocha", true, "#1E1E2E", "#313244", "#CDD6F4", "#BAC2DE", "#6C7086", "#89B4FA", "#F9E2AF", "#A6E3A1", "#F38BA8"),
        make("catppuccin-latte", "Catppuccin Latte", false, "#EFF1F5", "#E6E9EF", "#4C4F69", "#5C5F77", "#9CA0B0", "#1E66F5", "#DF8E1D", "#40A02B", "#D20F39"),
        make("gruvbox", "Gruvbox", true, "#282828", "#3C3836", "#EBDBB2", "#D5C4A1", "#928374", "#83A598", "#FABD2F", "#B8BB26", "#FB4934"),
        make("nord", "Nord", true, "#2E3440", "#3B4252", "#ECEFF4", "#D8DEE9", "#7B88A1", "#88C0D0", "#EBCB8B", "#A3BE8C", "#BF616A"),
        make("rose-pine", "Rosé Pine", true, "#191724", "#1F1D2E", "#E0DEF4", "#908CAA", "#6E6A86", "#9CCFD8", "#F6C177", "#3E8FB0", "#EB6F92"),
        make("everforest", "Everforest", true, "#2D353B", "#343F44", "#D3C6AA", "#9DA9A0", "#859289", "#7FBBB3", "#DBBC7F", "#A7C080", "#E67E80"),
        make("kanagawa", "Kanagawa", true, "#1F1F28", "#2A2A37", "#DCD7BA", "#C8C093", "#727169", "#7E9CD8", "#E6C384", "#98BB6C", "#E46876"),
        make("matte-black", "Matte Black", true, "#121212", "#1E1E1E", "#EAEAEA", "#BEBEBE", "#8A8A8D", "#8BB4F7", "#F59E0B", "#86C26B", "#D35F5F"),
    };
    return themes;
}

const Palette* Palette::byId(const QString& id)
{
    // A linear scan. If two themes shared an id, the first would win.
    for (const Palette& p : all())
        if (p.id == id)
            return &p;
    // An unknown or empty id gives nullptr.
    return nullptr;
}

const Palette& Palette::fallback()
{
    return all().front();
}

QColor statusColor(const Palette& palette, const QString& status)
{
    // Matching is exact and case-sensitive, so "Working" falls through to muted.
    if (status == QLatin1String("working"))
        return palette.working;
    if (status == QLatin1String("blocked"))
        return palette.blocked;
    if (status == QLatin1String("done"))
        return palette.done;
    return palette.muted();
}

QColor Palette::muted() const
{
    // The hint colour at 70 % opacity. For Cleat Night this is #7882A0 at alpha 0.7.
    QColor c = text3;
    c.setAlphaF(0.7f);
    return c;
}

QColor Palette::segmentChosen() const
{
    // White on both: a dark chosen segment under dark text would hide its label.
    QColor c(255, 255, 255);
    // The colour stays white in every theme; only the opacity changes, 0.14 on dark and 0.9 on
    // light.
    c.setAlphaF(isDark ? 0.14f : 0.9f);
    return c;
}

QColor Palette::ink(qreal darkAlpha, qreal lightAlpha) const
{
    // The base is white on dark themes and black on light ones, and the alpha argument is chosen
    // by the same flag. For example, hairline on a dark theme is white at 0.09.
    QColor c = isDark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    c.setAlphaF(float(isDark ? darkAlpha : lightAlpha));
    return c;
}

QBrush Palette::accentBrush(const QRectF& rect) const
{
    // Without gradient colours, the brush is the flat accentStroke colour.
    if (!accentTop.isValid())
        return accentStroke();
    // The gradient is vertical, from the rect's top to its bottom, so the rect's horizontal
    // position has no effect.
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, accentTop);
    g.setColorAt(1, accentBottom);
    return g;
}

QPalette qtPalette(const Palette& p)
{
    // Interpolates each channel linearly: t = 0 gives `a` and t = 1 gives `b`. The result is
    // opaque, because alpha is not carried over. For example, `button` is `raised` moved 6 %
    // toward `text`.
    auto mix = [](const QColor& a, const QColor& b, qreal t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    };
    QPalette q;
    const QColor button = mix(p.raised, p.text, 0.06);
    // Active and Inactive receive identical colours, so losing window focus changes nothing.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        q.setColor(group, QPalette::Window, p.bg);
        q.setColor(group, QPalette::WindowText, p.text);
        q.setColor(group, QPalette::Base, p.raised);
        q.setColor(group, QPalette::AlternateBase, mix(p.raised, p.bg, 0.5));
        q.setColor(group, QPalette::Text, p.text);
        q.setColor(group, QPalette::PlaceholderText, p.text3);
        q.setColor(group, QPalette::Button, button);
        q.setColor(group, QPalette::ButtonText, p.text);
        q.setColor(group, QPalette::BrightText, p.danger);
        q.setColor(group, QPalette::ToolTipBase, p.raised);
        q.setColor(group, QPalette::ToolTipText, p.text);
        q.setColor(group, QPalette::Highlight, p.working);
        q.setColor(group, QPalette::HighlightedText, QColor(255, 255, 255));
        q.setColor(group, QPalette::Link, p.working);
        q.setColor(group, QPalette::LinkVisited, p.working);
        q.setColor(group, QPalette::Light, mix(button, QColor(255, 255, 255), 0.25));
        q.setColor(group, QPalette::Midlight, mix(button, QColor(255, 255, 255), 0.12));
        q.setColor(group, QPalette::Mid, mix(button, p.bg, 0.5));
        q.setColor(group, QPalette::Dark, mix(button, QColor(0, 0, 0), 0.3));
        q.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    // Disabled backgrounds flatten to `bg`, and disabled text roles fall to the hint colour.
    q.setColor(QPalette::Disabled, QPalette::Window, p.bg);
    q.setColor(QPalette::Disabled, QPalette::Base, p.bg);
    q.setColor(QPalette::Disabled, QPalette::Button, p.bg);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        q.setColor(QPalette::Disabled, role, p.text3);
    q.setColor(QPalette::Disabled, QPalette::Highlight, p.text3);
    q.setColor(QPalette::Disabled, QPalette::HighlightedText, p.bg);
    return q;
}

} // namespace halyard
