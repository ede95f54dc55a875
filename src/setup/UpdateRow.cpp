/*
 * Shows an Updater's state as a status sentence, one button or a spinner, and a checkbox for the
 * automatic-check preference. Small free functions decide the sentence, the action and the install
 * label, so refresh only applies their results whenever the updater emits stateChanged or
 * availableChanged. A click goes through act, which queues the matching updater call for the next
 * event-loop turn. The render helpers build standalone rows, each with a private Updater set to
 * one state, with no network effects.
 */
#include "UpdateRow.h"

#include "bar/CleatSpinner.h"
#include "base/Prefs.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace halyard {

const QString UpdateRow::kCheckLabel = QStringLiteral("Check for updates");
const QString UpdateRow::kAutomaticLabel = QStringLiteral("Check for updates automatically");

// In Idle, an offered release wins over the host line, and with no host the text is empty. Failed
// shows the failure text as given. For example, Idle with release "1.4.0" gives "Halyard 1.4.0 is
// available." The final return is reached only for a value outside the enum.
QString updateStatusText(Updater::State state, const std::optional<Updater::Release>& available,
                         const QString& failure, const QString& host)
{
    switch (state) {
    case Updater::State::Idle:
        if (available)
            return QStringLiteral("Halyard ") + available->version + QStringLiteral(" is available.");
        return host.isEmpty() ? QString() : QStringLiteral("Updates come from ") + host + u'.';
    case Updater::State::Checking:
        return QStringLiteral("Checking for updates…");
    case Updater::State::Downloading:
        return QStringLiteral("Downloading the update…");
    case Updater::State::Installing:
        return QStringLiteral("Installing; Halyard will relaunch.");
    case Updater::State::UpToDate:
        return QStringLiteral("Halyard is up to date.");
    case Updater::State::Failed:
        return failure;
    }
    return {};
}

// Install wins whenever a release is offered and nothing is downloading or installing, even during
// Checking. Worked cases: Checking with a release gives Install; Checking without one gives Busy;
// Failed or UpToDate without a release gives Check.
UpdateAction updateAction(Updater::State state, bool hasRelease)
{
    const bool busy = state == Updater::State::Downloading || state == Updater::State::Installing;
    if (hasRelease && !busy)
        return UpdateAction::Install;
    if (busy || state == Updater::State::Checking)
        return UpdateAction::Busy;
    return UpdateAction::Check;
}

QString installLabel(const QString& version)
{
    return QStringLiteral("Install ") + version + QStringLiteral(" and relaunch");
}

// m_automatic is read from the preferences before the checkbox exists. The checkbox is checked
// before its toggled signal is connected, so that first setChecked does not write the preference
// back.
UpdateRow::UpdateRow(Updater& updater, QWidget* parent)
    : QWidget(parent), m_updater(&updater), m_automatic(Prefs::shared().autoUpdateCheck())
{
    const Palette& pal = currentPalette();
    const UpdateRowStyle& st = kUpdateRow;
    setAccessibleName(QStringLiteral("Updates"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(st.spacing);
    auto* row = new QHBoxLayout;
    row->setSpacing(st.rowSpacing);

    // These widgets are created without a parent and are reparented to this row once their layouts
    // sit under the column layout installed on it.
    m_status = new QLabel;
    m_status->setTextFormat(Qt::PlainText); // failures may quote what a server said
    m_status->setAccessibleName(QStringLiteral("Update status"));
    m_status->setWordWrap(true);
    QFont f = m_status->font();
    f.setPixelSize(st.statusPx);
    m_status->setFont(f);
    QPalette lp = m_status->palette();
    lp.setColor(QPalette::WindowText, pal.text2);
    m_status->setPalette(lp);
    row->addWidget(m_status, 1);

    m_button = new PillPushButton;
    connect(m_button, &QAbstractButton::clicked, this, &UpdateRow::act);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    m_spinner = new CleatSpinner(pal.text2);
    m_spinner->setFixedSize(st.spinner, st.spinner);
    m_spinner->setAccessibleName(QStringLiteral("Working on the update"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    column->addLayout(row);

    m_toggle = new QCheckBox(kAutomaticLabel);
    m_toggle->setAccessibleName(kAutomaticLabel);
    m_toggle->setChecked(m_automatic);
    QPalette tp = m_toggle->palette();
    tp.setColor(QPalette::WindowText, pal.text);
    m_toggle->setPalette(tp);
    connect(m_toggle, &QCheckBox::toggled, this, &UpdateRow::setAutomatic);
    column->addWidget(m_toggle);

    connect(&updater, &Updater::stateChanged, this, &UpdateRow::refresh);
    connect(&updater, &Updater::availableChanged, this, &UpdateRow::refresh);
    refresh();
}

void UpdateRow::refresh()
{
    if (!m_updater)
        return;
    const auto release = m_updater->available();
    m_status->setText(updateStatusText(m_updater->state(), release, m_updater->failureMessage(),
                                       m_updater->config().host));
    // In Busy the button is hidden and the spinner is shown. release is dereferenced only for
    // Install, which updateAction returns only when a release exists.
    const UpdateAction action = updateAction(m_updater->state(), release.has_value());
    m_button->setVisible(action != UpdateAction::Busy);
    m_spinner->setVisible(action == UpdateAction::Busy);
    const QString label = action == UpdateAction::Install ? installLabel(release->version) : kCheckLabel;
    m_button->setText(label);
    m_button->setAccessibleName(label);
    m_button->setPrimary(action == UpdateAction::Install);
    // The label length changes between "Check for updates" and the longer install label, so the
    // layout is told to re-measure the button.
    m_button->updateGeometry();
}

// Install or check is decided from the state at click time and captured as a bool. The QPointer
// copy lets the queued call do nothing if the updater was deleted in between.
void UpdateRow::act()
{
    if (!m_updater)
        return;
    // Started on the next turn, so the click finishes before the row changes.
    const QPointer<Updater> updater = m_updater;
    const bool install = updateAction(updater->state(), updater->available().has_value()) == UpdateAction::Install;
    QMetaObject::invokeMethod(
        updater,
        [updater, install] {
            if (!updater)
                return;
            if (install)
                updater->install();
            else
                updater->check();
        },
        Qt::QueuedConnection);
}

// Writes the preference only on a real change, so repeated toggles to the same value do not touch
// Prefs.
void UpdateRow::setAutomatic(bool on)
{
    if (m_automatic == on)
        return;
    m_automatic = on;
    Prefs::shared().setAutoUpdateCheck(on);
}

// --- Render ------------------------------------------------------------------------

QList<RenderView> updateRowRenderViews()
{
    // The order of this list sets the order of the views. "idle" is named "update-row", and every
    // other state becomes "update-row-" plus its name.
    const QStringList states{QStringLiteral("idle"),       QStringLiteral("available"),  QStringLiteral("checking"),
                             QStringLiteral("downloading"), QStringLiteral("installing"), QStringLiteral("up-to-date"),
                             QStringLiteral("failed")};
    QList<RenderView> views;
    for (const QString& state : states) {
        const bool idle = state == QLatin1String("idle");
        views.append({idle ? QStringLiteral("update-row") : QStringLiteral("update-row-") + state,
                      QStringLiteral("the settings' updates row, ") + state,
                      [state](RenderContext&) { return renderUpdateRow(state); }, {}});
    }
    return views;
}

// The updater gets empty Effects and a Config holding only the build's host, and nothing here
// starts a check. "available" sets a release but no state, so the row shows the Install action. An
// unlisted state string leaves the updater's state as constructed.
QWidget* renderUpdateRow(const QString& state)
{
    // An updater of its own that never goes to the network: only its state shows.
    Updater::Config config;
    config.host = Updater::Config::fromBuild().host;
    auto* updater = new Updater(config, {});
    using S = Updater::State;
    // A sample release whose URL is on the configured host and whose checksum is empty. It is only
    // displayed, never downloaded.
    const Updater::Release release{QStringLiteral("1.4.0"), QStringLiteral("https://") + config.host, {}};
    if (state == QLatin1String("available") || state == QLatin1String("downloading")
        || state == QLatin1String("installing"))
        updater->setAvailable(release);
    if (state == QLatin1String("checking"))
        updater->setState(S::Checking);
    else if (state == QLatin1String("downloading"))
        updater->setState(S::Downloading);
    else if (state == QLatin1String("installing"))
        updater->setState(S::Installing);
    else if (state == QLatin1String("up-to-date"))
        updater->setState(S::UpToDate);
    else if (state == QLatin1String("failed"))
        updater->setState(S::Failed, QStringLiteral("The download didn't match its checksum, so it wasn't installed."));

    auto* frame = new QWidget;
    frame->setAutoFillBackground(true);
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, currentPalette().bg);
    frame->setPalette(p);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* row = new UpdateRow(*updater, frame);
    // The updater is parented to the row so it is deleted with it. The row watches it through a
    // QPointer.
    updater->setParent(row);
    layout->addWidget(row);
    // 48 pixels covers the 24-pixel left and right margins around the row's width.
    frame->setFixedWidth(kUpdateRow.width + 48);
    frame->adjustSize();
    return frame;
}

} // namespace halyard
