#pragma once

#include <QMap>
#include <QString>
#include <QSize>

#include <functional>

class QWidget;

namespace halyard {

class AppModel;

// Views that `halyard --render NAME` can draw offscreen.
struct RenderContext {
    AppModel* model = nullptr;
};

struct RenderView {
    std::function<QWidget*(RenderContext&)> make;
    QSize size; // empty: the widget's size hint
};

QMap<QString, RenderView>& renderViews();

} // namespace halyard
