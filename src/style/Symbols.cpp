/*
 * Maps the symbol names the views use to bundled SVG resources, parses each resource once into a
 * shared renderer cache, and draws it tinted at any pixel size. symbol() wraps a resource in an
 * icon engine that renders on demand, and paintSymbol draws straight into a painter. Both go
 * through tinted(), which renders the SVG and then replaces its colours with the tint. The
 * resource bundle is registered once, on the first call to symbolResource.
 */
#include "style/Symbols.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

static void initHalyardIcons()
{
    // Kept outside the namespace because Q_INIT_RESOURCE has to be used at global scope.
    Q_INIT_RESOURCE(halyard_icons);
}

namespace halyard {

namespace {

const QHash<QString, QString>& table()
{
    // Built once on first use; keys are the views' names and values are file base names under
    // :/icons/.
    static const QHash<QString, QString> map = {
        {"tray", "inbox"},
        {"mic", "mic"},
        {"waveform", "soundwave"},
        {"camera", "camera"},
        {"photo", "image"},
        {"ellipsis", "three-dots"},
        {"gearshape", "gear"},
        {"doc.text", "file-text"},
        {"antenna.radiowaves.left.and.right", "broadcast"},
        {"network", "globe2"},
        {"chart.bar", "bar-chart"},
        {"arrow.down", "arrow-down"},
        {"arrow.up", "arrow-up"},
        {"arrow.down.circle.fill", "arrow-down-circle-fill"},
        {"arrow.up.right.square", "arrow-up-right-square"},
        {"arrow.up.forward.app", "box-arrow-up-right"},
        {"arrow.uturn.backward", "arrow-counterclockwise"},
        {"arrow.triangle.branch", "diagram-2"},
        {"chevron.right", "chevron-right"},
        {"chevron.left", "chevron-left"},
        {"plus", "plus-lg"},
        {"xmark", "x-lg"},
        {"xmark.circle.fill", "x-circle-fill"},
        {"checkmark", "check-lg"},
        {"checkmark.circle.fill", "check-circle-fill"},
        {"exclamationmark.circle", "exclamation-circle"},
        {"exclamationmark.triangle.fill", "exclamation-triangle-fill"},
        {"stop.fill", "stop-fill"},
        {"laptopcomputer", "laptop"},
        {"server.rack", "hdd-rack"},
        {"circle.lefthalf.filled", "circle-half"},
        {"cpu", "cpu"},
        {"folder", "folder"},
        {"lock", "lock"},
        {"lock.fill", "lock-fill"},
        {"terminal", "terminal"},
    };
    return map;
}

std::shared_ptr<QSvgRenderer> renderer(const QString& resource)
{
    // Keyed by resource path; a file that fails to parse is cached as null, so it is not parsed
    // again and every caller sees null.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(resource);
    if (it != cache.end())
        return *it;
    auto r = std::make_shared<QSvgRenderer>(resource);
    if (!r->isValid())
        r.reset();
    cache.insert(resource, r);
    return r;
}

// Renders the symbol into an image of `pixels`, coloured by keeping only the
// SVG's coverage and filling it with the tint.
QImage tinted(QSvgRenderer& svg, QSize pixels, const QColor& tint)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF box = svg.defaultSize();
    // An SVG with no intrinsic size gets a 16 by 16 box so the aspect fit has something to scale.
    if (box.isEmpty())
        box = QSizeF(16, 16);
    QSizeF fitted = box.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
    // Centres the fit: a 16x8 box in 32x32 pixels becomes 32x16 placed at (0, 8).
    QRectF target(QPointF((pixels.width() - fitted.width()) / 2, (pixels.height() - fitted.height()) / 2), fitted);
    svg.render(&p, target);
    // SourceIn keeps the tint only where the SVG painted, weighted by its coverage, so antialiased
    // edges survive and the SVG's own colours are dropped.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
    p.end();
    return image;
}

class TintedSymbolEngine final : public QIconEngine {
public:
    TintedSymbolEngine(QString resource, QColor tint, qreal size)
        : m_resource(std::move(resource)), m_tint(tint), m_size(size) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // A 16-point rect at a device pixel ratio of 2 renders a 32-pixel image, which then draws
        // back at 16 points.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage img = render(rect.size() * dpr, mode);
        img.setDevicePixelRatio(dpr);
        painter->drawImage(rect, img);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // QIcon hands over the size already in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // A zero size is raised to 1x1 before rendering.
        QPixmap pm = QPixmap::fromImage(render(size.expandedTo(QSize(1, 1)), mode));
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Never reports more than the natural edge rounded up (at least 1): with m_size 15.5 a
        // 24x24 request gives 16x16.
        const int natural = qMax(1, int(std::ceil(m_size)));
        return QSize(qMin(size.width(), natural), qMin(size.height(), natural));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        const int natural = qMax(1, int(std::ceil(m_size)));
        return {QSize(natural, natural)};
    }

    QIconEngine* clone() const override { return new TintedSymbolEngine(m_resource, m_tint, m_size); }
    QString key() const override { return QStringLiteral("halyard-symbol"); }

private:
    QImage render(QSize pixels, QIcon::Mode mode) const
    {
        auto svg = renderer(m_resource);
        if (!svg || pixels.isEmpty())
            return QImage();
        QColor tint = m_tint;
        if (mode == QIcon::Disabled)
            tint.setAlphaF(tint.alphaF() * 0.4f);
        return tinted(*svg, pixels, tint);
    }

    QString m_resource;
    QColor m_tint;
    qreal m_size;
};

} // namespace

QString symbolResource(const QString& name)
{
    // The static's initializer runs the registration once, on the first call.
    static const bool loaded = (initHalyardIcons(), true);
    Q_UNUSED(loaded);
    auto it = table().constFind(name);
    if (it == table().constEnd())
        return QString();
    return QStringLiteral(":/icons/") + *it + QStringLiteral(".svg");
}

QStringList symbolNames()
{
    QStringList names = table().keys();
    names.sort();
    return names;
}

QIcon symbol(const QString& name, const QColor& tint, qreal size)
{
    const QString resource = symbolResource(name);
    // Checking the renderer here means a listed but unparseable file gives a null icon rather than
    // a blank one.
    if (resource.isEmpty() || !renderer(resource))
        return QIcon();
    return QIcon(new TintedSymbolEngine(resource, tint, size));
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& tint)
{
    const QString resource = symbolResource(name);
    auto svg = resource.isEmpty() ? nullptr : renderer(resource);
    if (!svg || rect.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounds up to whole device pixels, at least 1: 10.3 points wide at ratio 2 becomes 21 pixels,
    // drawn 10.5 points wide.
    const QSize pixels(qMax(1, int(std::ceil(rect.width() * dpr))), qMax(1, int(std::ceil(rect.height() * dpr))));
    QImage img = tinted(*svg, pixels, tint);
    img.setDevicePixelRatio(dpr);
    painter.drawImage(QRectF(rect.topLeft(), QSizeF(pixels) / dpr), img);
}

} // namespace halyard
