#pragma once

#include "style/Palette.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace halyard {

// One choice of the theme picker: a few colour dots and the theme's name.
class ThemeTile final : public QAbstractButton {
    Q_OBJECT
public:
    // `palette` gives the dots; the "System" tile passes the one the desktop's mode picks.
    ThemeTile(const QString& id, const QString& name, const Palette& palette, bool chosen, bool system,
              QWidget* parent = nullptr);
    QString id() const { return m_id; }
    bool chosen() const { return m_chosen; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_id;
    const Palette& m_palette;
    bool m_chosen;
    bool m_system;
};

// The colours a tile shows for a palette, in order.
QList<QColor> themeDots(const Palette& palette);

// "System" first, then every theme; pressing one calls `choose` with its id.
QWidget* makeThemeGrid(const QString& current, bool desktopDark, std::function<void(const QString& id)> choose,
                       QWidget* parent = nullptr);

} // namespace halyard
