/*
 * Wraps the marks in QWidgets that read the current palette at each paint, and provides the shared
 * PulseClock that animates working status dots. A StatusDot attaches to the clock only while it is
 * visible and its status is "working". The clock holds a FrameSource subscription only while it
 * has at least one dot, repainting every attached dot and emitting tick on each frame. Glass takes
 * its translucency default from a process-wide compositing flag read when it is constructed.
 */
#include "style/Marks.h"
#include "style/MarkDrawing.h"

#include "style/ThemeStore.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace halyard {

using namespace markdraw;

// ---- pulse clock ----------------------------------------------------------------

PulseClock& PulseClock::shared()
{
    // Allocated on first use and never freed, so the reference stays valid until the program
    // exits.
    static PulseClock* clock = new PulseClock();
    return *clock;
}

void PulseClock::attach(QWidget* dot)
{
    // Null and already-attached widgets are ignored, so each dot gets only one destroyed
    // connection.
    if (!dot || m_dots.count(dot))
        return;
    m_dots.insert(dot);
    // A destroyed dot removes itself, so the frame callback never updates a dead widget.
    connect(dot, &QObject::destroyed, this, [this, dot] { detach(dot); });
    update();
}

void PulseClock::detach(QWidget* dot)
{
    // erase returns 0 for a widget that is not attached, which makes detach a no-op.
    if (m_dots.erase(dot) == 0)
        return;
    disconnect(dot, &QObject::destroyed, this, nullptr);
    update();
}

void PulseClock::update()
{
    FrameSource& frames = FrameSource::shared();
    // An m_frame of 0 means there is no subscription; the last dot leaving drops it.
    if (m_dots.empty()) {
        if (m_frame)
            frames.unsubscribe(m_frame);
        m_frame = 0;
        return;
    }
    if (!m_frame) {
        m_frame = frames.subscribe(kFrame, [this] {
            // Every attached dot is repainted, so all rings share one phase taken from the same
            // time.
            for (QWidget* w : m_dots)
                w->update();
            emit tick();
        });
    } else {
        frames.setInterval(m_frame, kFrame); // follows a newly installed clock
    }
}

// ---- widgets ----------------------------------------------------------------------

StatusDot::StatusDot(const QString& status, qreal size, QWidget* parent)
    : QWidget(parent), m_status(status), m_size(size), m_bleed(bleedFor(size))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

StatusDot::~StatusDot()
{
    PulseClock::shared().detach(this);
}

qreal StatusDot::bleedFor(qreal size)
{
    // The widest of the blocked glow (1.5 × 5) and the ring at full growth.
    return std::ceil(qMax(7.5, 0.55 * size + 3.15));
}

void StatusDot::setStatus(const QString& status)
{
    // Setting the same status again causes no re-sync and no repaint.
    if (status == m_status)
        return;
    m_status = status;
    syncPulse();
    update();
}

void StatusDot::setDotSize(qreal size)
{
    m_size = size;
    // Changing the dot size resets any bleed set earlier through setBleed.
    m_bleed = bleedFor(size);
    updateGeometry();
    update();
}

void StatusDot::setBleed(qreal bleed)
{
    // A negative bleed is clamped to 0.
    m_bleed = qMax<qreal>(0, bleed);
    updateGeometry();
    update();
}

QSize StatusDot::sizeHint() const
{
    // The bleed is added on both sides: a size of 10 with a bleed of 9 gives a 28×28 widget.
    const int side = int(std::ceil(m_size + 2 * m_bleed));
    return QSize(side, side);
}

void StatusDot::syncPulse()
{
    // The dot is attached only while it is visible and working, so hidden or static dots cost no
    // frames.
    if (isVisible() && m_status == QLatin1String("working"))
        PulseClock::shared().attach(this);
    else
        PulseClock::shared().detach(this);
}

void StatusDot::showEvent(QShowEvent*)
{
    syncPulse();
}

void StatusDot::hideEvent(QHideEvent*)
{
    PulseClock::shared().detach(this);
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPointF c = QRectF(rect()).center();
    // The dot is centred in the widget so the bleed surrounds it on every side; the shared clock's
    // time sets the ring's phase.
    paintStatusDot(p, QRectF(c.x() - m_size / 2, c.y() - m_size / 2, m_size, m_size), m_status, currentPalette(),
                   Clock::shared().now());
}

KindTile::KindTile(const QString& kind, qreal size, bool tarn, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_size(size), m_tarn(tarn)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KindTile::setKind(const QString& kind)
{
    m_kind = kind;
    update();
}

void KindTile::setTarn(bool tarn)
{
    m_tarn = tarn;
    updateGeometry();
    update();
}

QSize KindTile::sizeHint() const
{
    if (!m_tarn)
        return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
    // With the badge, the widget grows to 1.14 × 1.12 of the tile: a size of 40 gives 46×45.
    return QSize(int(std::ceil(1.14 * m_size)), int(std::ceil(1.12 * m_size)));
}

QString KindTile::tipAt(const QPointF& pos) const
{
    return m_tarn && badgeRect().contains(pos) ? QStringLiteral("Running in tmux") : QString();
}

bool KindTile::event(QEvent* e)
{
    // Only the hanging badge explains itself.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = tipAt(help->pos());
        if (!tip.isEmpty())
            QToolTip::showText(help->globalPos(), tip, this);
        else
            QToolTip::hideText();
        // Tooltip events are always consumed, so no widget-wide tooltip ever shows outside the
        // badge.
        return true;
    }
    return QWidget::event(e);
}

void KindTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The tile is painted in the top-left square of side m_size; the extra room from sizeHint lies
    // to its right and below.
    paintKindTile(p, QRectF(0, 0, m_size, m_size), m_kind, m_tarn, currentPalette());
}

TarnBadge::TarnBadge(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(QStringLiteral("Running in tmux"));
}

QSize TarnBadge::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void TarnBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintTarnBadge(p, rect(), currentPalette());
}

MachineIcon::MachineIcon(const QString& os, QWidget* parent) : QWidget(parent), m_os(os)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MachineIcon::setOs(const QString& os)
{
    m_os = os;
    update();
}

QSize MachineIcon::sizeHint() const
{
    // A fixed 16×16 regardless of the OS drawn.
    return QSize(16, 16);
}

void MachineIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintMachineIcon(p, rect(), m_os, currentPalette());
}

CleatMark::CleatMark(qreal size, bool mono, QWidget* parent) : QWidget(parent), m_size(size), m_mono(mono)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize CleatMark::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void CleatMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCleatMark(p, rect(), m_mono, currentPalette());
}

LogoMark::LogoMark(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize LogoMark::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void LogoMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintLogoMark(p, rect(), currentPalette());
}

Kbd::Kbd(const QString& key, QWidget* parent) : QWidget(parent), m_key(key)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(key);
}

void Kbd::setKey(const QString& key)
{
    m_key = key;
    setAccessibleName(key);
    // The width depends on the key text, so the layout is asked to re-measure.
    updateGeometry();
    update();
}

QSize Kbd::sizeHint() const
{
    return kbdSize(m_key).toSize();
}

void Kbd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintKbd(p, rect(), m_key, currentPalette());
}

namespace {
bool& compositingFlag()
{
    // Defaults to on until setCompositing says otherwise.
    static bool on = true;
    return on;
}
} // namespace

// The flag is read once here, so a later setCompositing affects only Glass widgets created after
// it.
Glass::Glass(qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius), m_translucent(compositingFlag())
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void Glass::setTranslucent(bool on)
{
    m_translucent = on;
    update();
}

void Glass::setCompositing(bool available)
{
    compositingFlag() = available;
}

bool Glass::compositing()
{
    return compositingFlag();
}

void Glass::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintGlass(p, rect(), m_radius, currentPalette(), m_translucent);
}

} // namespace halyard
