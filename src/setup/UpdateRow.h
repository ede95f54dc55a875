#pragma once

// The updates row of the settings window: what the updater is doing, the one
// action that fits, and the switch for automatic checks.

#include "Updater.h"
#include "app/RenderRegistry.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace halyard {

class CleatSpinner;
class PillPushButton;

struct UpdateRowStyle {
    int spacing = 8;
    int rowSpacing = 10;
    int statusPx = 12;
    int spinner = 14;
    int width = 452;
};
inline constexpr UpdateRowStyle kUpdateRow{};

// The sentence under the updater's current state.
QString updateStatusText(Updater::State state, const std::optional<Updater::Release>& available,
                         const QString& failure, const QString& host);

enum class UpdateAction { Install, Busy, Check };
UpdateAction updateAction(Updater::State state, bool hasRelease);
QString installLabel(const QString& version);

class UpdateRow final : public QWidget {
    Q_OBJECT
public:
    static const QString kCheckLabel;
    static const QString kAutomaticLabel;

    explicit UpdateRow(Updater& updater, QWidget* parent = nullptr);

    bool automatic() const { return m_automatic; }

private:
    void refresh();
    void act();
    void setAutomatic(bool on);

    QPointer<Updater> m_updater;
    bool m_automatic = true;
    QLabel* m_status = nullptr;
    PillPushButton* m_button = nullptr;
    CleatSpinner* m_spinner = nullptr;
    QCheckBox* m_toggle = nullptr;
};

// For --render: the row in one state ("idle", "available", "checking",
// "downloading", "installing", "up-to-date", "failed").
QWidget* renderUpdateRow(const QString& state);
// "update-row" (idle) and "update-row-STATE" for the others.
QList<RenderView> updateRowRenderViews();

} // namespace halyard
