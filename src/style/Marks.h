#pragma once

#include "base/Clock.h"
#include "style/Animation.h"
#include "style/Palette.h"

#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <set>

class QPainter;

namespace halyard {

// ---- shared drawing helpers -------------------------------------------------

// A rounded rectangle with continuous (curvature-smooth) corners.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// A soft shadow of `shape` without offset: the shape filled in `color`,
// blurred with a Gaussian of sigma radius / 2. Reaches about 1.5 × radius
// beyond the shape.
void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius);

// Rounds to the nearest half point, halves away from zero.
qreal roundToHalf(qreal value);

// ---- drawn shapes (each fills the square centred in `rect`) ----------------

QPainterPath claudeMascotPath(const QRectF& rect); // even-odd: eyes are holes
QPainterPath piMarkPath(const QRectF& rect);
QPainterPath grokMarkPath(const QRectF& rect);     // open, for stroking
QPainterPath openAIMarkPath(const QRectF& rect);
QPainterPath hornCurlPath(const QRectF& rect);     // open, for stroking

// Grid unit of the Pi mark for a min side: 0.587 × side / 4 to the half point, at least 1.
qreal piUnit(qreal minSide);
// Stroke of the Grok mark in a tile of `size`: 0.09 × size to the half point, at least 1.
qreal grokStrokeWidth(qreal size);

// ---- marks as paint functions -----------------------------------------------

// A dot of diameter dot.width() (centred in `dot`); glow and the working ring
// reach beyond it (see StatusDot::bleedFor). `now` is Clock seconds.
void paintStatusDot(QPainter& painter, const QRectF& dot, const QString& status, const Palette& palette, double now);
// The working ring at time `now`: scale 1 + 1.1 e and opacity 0.5 (1 − e).
struct PulseRing {
    qreal scale;
    qreal opacity;
};
PulseRing pulseRingAt(double now);

// The tile in `tile` (a square); with `tarn` the badge hangs off its
// bottom-right corner, up to 0.14 × size right and 0.12 × size below.
void paintKindTile(QPainter& painter, const QRectF& tile, const QString& kind, bool tarn, const Palette& palette);
// Where the tarn badge hangs off a tile: painted there and hit-tested there.
QRectF tarnBadgeRect(const QRectF& tile);
void paintTarnBadge(QPainter& painter, const QRectF& rect, const Palette& palette);
void paintMachineIcon(QPainter& painter, const QRectF& rect, const QString& os, const Palette& palette);
QString machineSymbol(const QString& os);
void paintCleatMark(QPainter& painter, const QRectF& rect, bool mono, const Palette& palette);
void paintLogoMark(QPainter& painter, const QRectF& rect, const Palette& palette);

// The status-item picture: 18 × 18 logical at `dpr`. Blocked colours the
// lower-left dot, done the lower-right; otherwise it is all `panelText`
// (Linux trays do not tint, so the monochrome picture takes the theme's text
// colour unless a panel colour is given). "offline" draws the ring in
// `danger` and the dots faded. A valid `halo` outlines every shape in it, so
// the picture reads on a panel of either lightness.
QImage statusPicture(const QString& status, const Palette& palette, qreal dpr = 2, QColor panelText = QColor(),
                     QColor halo = QColor());
// The same picture at 1× and 2× in one icon.
QIcon statusIcon(const QString& status, const Palette& palette, QColor panelText = QColor());

// Key cap: natural size and painting.
QSizeF kbdSize(const QString& key);
void paintKbd(QPainter& painter, const QRectF& rect, const QString& key, const Palette& palette);

// Pill button look; `symbol` and `keyCap` are optional parts of the label.
struct PillButtonStyle {
    bool primary = false;

    QSizeF sizeFor(const QString& text, const QString& symbol = QString(), const QString& keyCap = QString()) const;
    void paint(QPainter& painter, const QRectF& rect, const QString& text, const Palette& palette, bool pressed,
               bool enabled, const QString& symbol = QString(), const QString& keyCap = QString()) const;
    static qreal opacity(bool pressed, bool enabled) { return !enabled ? 0.4 : pressed ? 0.8 : 1.0; }
};

// Translucent rounded backing. Without a compositor translucent pixels turn
// black, so `translucent` false paints it opaque.
void paintGlass(QPainter& painter, const QRectF& rect, qreal radius, const Palette& palette, bool translucent);

// ---- the one animation clock of working dots ---------------------------------

// Ticks every 0.05 s on the shared frame source while at least one working
// dot is visible, not otherwise.
class PulseClock final : public QObject {
    Q_OBJECT
public:
    static constexpr double kFrame = 0.05;
    static PulseClock& shared();

    void attach(QWidget* dot);
    void detach(QWidget* dot);
    bool isRunning() const { return m_frame != 0 && FrameSource::shared().running(); }
    int subscribers() const { return int(m_dots.size()); }

signals:
    void tick();

private:
    PulseClock() = default;
    void update();

    std::set<QWidget*> m_dots;
    FrameSource::Id m_frame = 0;
};

// ---- marks as widgets (palette: ThemeStore's current one) ---------------------

class StatusDot final : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(const QString& status = QString(), qreal size = 8, QWidget* parent = nullptr);
    ~StatusDot() override;

    QString status() const { return m_status; }
    void setStatus(const QString& status);
    qreal dotSize() const { return m_size; }
    void setDotSize(qreal size);
    // Room kept around the dot for glow and ring; the dot is centred.
    qreal bleed() const { return m_bleed; }
    void setBleed(qreal bleed);
    static qreal bleedFor(qreal size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void syncPulse();

    QString m_status;
    qreal m_size;
    qreal m_bleed;
};

class KindTile final : public QWidget {
    Q_OBJECT
public:
    explicit KindTile(const QString& kind = QString(), qreal size = 19, bool tarn = false, QWidget* parent = nullptr);
    void setKind(const QString& kind);
    void setTarn(bool tarn);
    QString kind() const { return m_kind; }
    QSize sizeHint() const override; // includes the hanging badge when tarn
    // "Running in tarn" over the badge, nothing elsewhere (widget coordinates).
    QString tipAt(const QPointF& pos) const;
    QRectF badgeRect() const { return tarnBadgeRect(QRectF(0, 0, m_size, m_size)); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    QString m_kind;
    qreal m_size;
    bool m_tarn;
};

class TarnBadge final : public QWidget {
    Q_OBJECT
public:
    explicit TarnBadge(qreal size = 11, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_size;
};

class MachineIcon final : public QWidget {
    Q_OBJECT
public:
    explicit MachineIcon(const QString& os = QString(), QWidget* parent = nullptr);
    void setOs(const QString& os);
    QSize sizeHint() const override; // 16 × 16

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_os;
};

class CleatMark final : public QWidget {
    Q_OBJECT
public:
    explicit CleatMark(qreal size = 19, bool mono = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_size;
    bool m_mono;
};

class LogoMark final : public QWidget {
    Q_OBJECT
public:
    explicit LogoMark(qreal size = 40, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_size;
};

class Kbd final : public QWidget {
    Q_OBJECT
public:
    explicit Kbd(const QString& key = QString(), QWidget* parent = nullptr);
    QString key() const { return m_key; }
    void setKey(const QString& key);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_key;
};

class Glass final : public QWidget {
    Q_OBJECT
public:
    explicit Glass(qreal radius = 12, QWidget* parent = nullptr);
    qreal radius() const { return m_radius; }
    bool translucent() const { return m_translucent; }
    void setTranslucent(bool on);
    // Process-wide default for new Glass views; the shell sets it from its
    // compositor check.
    static void setCompositing(bool available);
    static bool compositing();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_radius;
    bool m_translucent;
};

} // namespace halyard
