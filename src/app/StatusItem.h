#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace halyard {

struct Palette;

// The colours of the tray picture: from the desktop's preference, never the
// app's theme (the panel belongs to the desktop), each shape outlined in the
// opposite lightness, since a panel's own colour cannot be read on Linux.
struct PanelInk {
    QColor body;
    QColor halo;
};
PanelInk panelInk(bool desktopPrefersDark);

// The status picture with the count of waiting items drawn as a badge at
// its top right (counts above 9 read "9+"); no badge for 0 or while
// offline. 18 x 18 logical at dpr.
QImage statusItemImage(const QString& status, int count, const Palette& palette, qreal dpr = 2,
                       const PanelInk& ink = panelInk(true));
// The badge's place in the 18-point picture: at most a quarter of it, so the
// picture under it still reads.
QRectF statusBadgeRect(int count);

// The tray icon: picture, badge, tooltip and the menu rebuilt on every
// opening. Without a tray host it waits quietly; Qt shows it once a tray
// appears.
class StatusItem final : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // `overallStatus` is "offline" while the connector cannot be reached;
    // `waiting`: the model's waitingCount, the one the bar and menu show.
    void update(const QString& overallStatus, int waiting);
    void show();
    void hide();
    // The last announcement for assistive technology ("heron needs you: …"),
    // a second line of the tooltip while questions wait.
    void setAnnouncement(const QString& sentence);

    QString status() const { return m_status; }
    int count() const { return m_count; }
    QString title() const;   // " 3" for three questions; empty for none
    QString toolTip() const;
    QImage image() const;    // what the icon shows now
    QMenu* menu() const { return m_menu; }
    QSystemTrayIcon* tray() const { return m_tray; }
    bool isTrayAvailable() const;

signals:
    void menuAboutToShow(QMenu* menu);
    void activated(); // a plain click on the icon

private:
    static PanelInk ink();
    void apply();

    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_menu = nullptr;
    QString m_status = QStringLiteral("idle");
    int m_count = 0;
    QString m_announcement;
};

} // namespace halyard
