/*
 * Builds the theme picker: a grid of checkable tiles with "System" first, then one tile per entry
 * of Palette::all(). Each tile paints sample dots from its own palette, but draws its frame, fill
 * and name in the current palette. Clicking a tile only passes its id to choose. The chosen
 * outline is fixed when the tile is built, so the highlight changes only when the grid is made
 * again.
 */
#include "ThemeTiles.h"

#include "SettingsStyle.h"
#include "settings/SettingsText.h"
#include "style/Fonts.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QGridLayout>
#include <QPainter>

namespace halyard {

QList<QColor> themeDots(const Palette& palette)
{
    // Dots are drawn in this order, and paintEvent shows only the first st.dots of them.
    return {palette.bg, palette.text, palette.working, palette.blocked, palette.done};
}

ThemeTile::ThemeTile(const QString& id, const QString& name, const Palette& palette, bool chosen, bool system,
                     QWidget* parent)
    : QAbstractButton(parent), m_id(id), m_palette(palette), m_chosen(chosen), m_system(system)
{
    setText(name);
    setAccessibleName(name);
    setCheckable(true);
    setChecked(chosen);
    setFont(uiFont(kThemeTileStyle.name, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    if (system)
        setToolTip(settings_text::systemTileHelp());
}

QSize ThemeTile::sizeHint() const
{
    return {120, kThemeTileStyle.height};
}

void ThemeTile::paintEvent(QPaintEvent*)
{
    const ThemeTileStyle& st = kThemeTileStyle;
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal outline = m_chosen ? st.chosenOutline : st.otherOutline;
    // The chosen tile gets the working colour at the chosen width, while other tiles get grey at
    // otherOpacity. The fill changes while the tile is pressed, as feedback.
    QColor line = m_chosen ? pal.working : QColor(Qt::gray);
    if (!m_chosen)
        line.setAlphaF(st.otherOpacity);
    p.setPen(QPen(line, outline));
    p.setBrush(isDown() ? pal.hoverFill() : pal.fill());
    // The rectangle is inset by half the pen width so the whole stroke stays inside the widget.
    const qreal half = outline / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), st.radius, st.radius);

    // Dots along the top, then the name (with the half-circle for "System").
    qreal x = st.padding;
    const qreal y = st.padding;
    for (const QColor& c : themeDots(m_palette).mid(0, st.dots)) {
        p.setPen(QPen(pal.hairline(), 1));
        p.setBrush(c);
        p.drawEllipse(QRectF(x, y, st.dot, st.dot));
        x += st.dot + st.dotGap;
    }
    // The name area starts 6 px below the row of dots and takes the remaining height minus the
    // bottom padding.
    QRectF textRect(st.padding, y + st.dot + 6, width() - 2 * st.padding, height() - y - st.dot - 6 - st.padding);
    if (m_system) {
        // The icon is centred vertically on the name area, and the text then starts 4 px to its
        // right.
        const QRectF icon(textRect.left(), textRect.center().y() - st.systemIcon / 2, st.systemIcon, st.systemIcon);
        paintSymbol(p, icon, QStringLiteral("circle.lefthalf.filled"), pal.text2);
        textRect.setLeft(icon.right() + 4);
    }
    p.setPen(pal.text);
    p.setFont(font());
    // Names too wide for the remaining width are cut with an ellipsis instead of spilling past the
    // frame.
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

QWidget* makeThemeGrid(const QString& current, bool desktopDark, std::function<void(const QString& id)> choose,
                       QWidget* parent)
{
    const ThemeTileStyle& st = kThemeTileStyle;
    auto* grid = new QWidget(parent);
    grid->setAccessibleName(QStringLiteral("Themes"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(st.gridPadding, st.gridPadding, st.gridPadding, st.gridPadding);
    layout->setSpacing(st.spacing);
    int n = 0;
    const auto add = [&](ThemeTile* tile) {
        // The id is captured by value and the tile is the context object, so the connection ends
        // with the tile. A null choose makes clicks do nothing.
        QObject::connect(tile, &QAbstractButton::clicked, tile, [choose, id = tile->id()] {
            if (choose)
                choose(id);
        });
        // Tiles fill rows left to right. For example, with 3 columns the fifth tile (n = 4) goes
        // to row 1, column 1.
        layout->addWidget(tile, n / st.columns, n % st.columns);
        ++n;
    };
    const QString system = QStringLiteral("system");
    // The System tile's dots come from the palette that "system" resolves to for the given desktop
    // dark setting.
    add(new ThemeTile(system, QStringLiteral("System"), ThemeStore::resolve(system, desktopDark), current == system,
                      true, grid));
    for (const Palette& palette : Palette::all())
        add(new ThemeTile(palette.id, palette.name, palette, current == palette.id, false, grid));
    // Equal stretch gives every column the same width, so tiles share the grid's width evenly.
    for (int c = 0; c < st.columns; ++c)
        layout->setColumnStretch(c, 1);
    return grid;
}

} // namespace halyard
