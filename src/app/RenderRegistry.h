#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace halyard {

class AppModel;

// What a view is drawn from by `halyard --render NAME`.
struct RenderContext {
    AppModel* model = nullptr;
};

struct RenderView {
    QString name;
    QString about; // one line for --help
    std::function<QWidget*(RenderContext&)> make;
    QSize size; // empty: the widget's size hint
};

// Every view `halyard --render NAME` can draw, in the order --help lists
// them. A new panel or window adds its line to the table in RenderRegistry.cpp.
const QList<RenderView>& renderViews();
const RenderView* findRenderView(const QString& name);
QStringList renderViewNames();

} // namespace halyard
