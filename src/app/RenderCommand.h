#pragma once

#include "connector/Records.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace halyard {

// `halyard --render VIEW --scenario FILE --theme ID --out FILE.png [--size WxH]`
struct RenderRequest {
    QString view;
    QString scenario; // optional: without one the model holds no snapshot
    QString theme;    // optional: the stored choice otherwise
    QString out;
    QSize size;       // empty: the view's own size
};

// The snapshot a scenario starts from: a plain MeshView file, or a scenario
// holding one under "view", "mesh", "initial" or "snapshot".
std::optional<MeshView> loadScenarioView(const QString& path, QString* error);

// Renders and writes the PNG; returns the process exit code, printing one
// line on stderr for a failure.
int runRender(const RenderRequest& request);

} // namespace halyard
