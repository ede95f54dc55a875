#include "pop/PopController.h"

#include "app/KeyPanel.h"
#include "bar/BarController.h"
#include "model/AppModel.h"
#include "pop/NotesStore.h"
#include "pop/NotesView.h"
#include "pop/PopPanel.h"
#include "pop/UsageView.h"

#include <QGuiApplication>
#include <QScreen>

namespace halyard {

PopController::PopController(AppModel& model, Clock& clock, QObject* parent)
    : QObject(parent), m_model(model), m_clock(clock), m_pop(std::make_unique<PopPanel>())
{
    connect(m_pop.get(), &PopPanel::closed, this, &PopController::notesClosed);
}

PopController::~PopController() = default;

void PopController::setBar(BarController* bar)
{
    m_bar = bar;
    if (bar)
        bar->addPanel(BarController::SidePanel::Pop, m_pop->panel(), bar::Alignment::Bottom);
}

QRect PopController::frame(int width, int height) const
{
    if (m_bar)
        return m_bar->placePanel(BarController::SidePanel::Pop, bar::Alignment::Bottom, width, height).toRect();
    const QScreen* s = QGuiApplication::primaryScreen();
    const QRect vf = s ? s->availableGeometry() : QRect(0, 0, 1280, 800);
    return QRect(vf.right() - width - 70, vf.bottom() - height - 80, width, height);
}

void PopController::showNotes()
{
    m_pop->close();
    // Unsaved notes from an earlier opening are still the newest text.
    if (!m_notes || !m_notes->unsaved()) {
        delete m_notes;
        AppModel* model = &m_model;
        m_notes = new NotesStore([model] { return model->client(); }, m_clock, this);
        m_notes->load();
    }
    const QPointer<NotesStore> store = m_notes;
    const QPointer<PopController> weak(this);
    m_pop->show(
        [store, weak]() -> QWidget* {
            if (!store)
                return new QWidget;
            return new NotesView(*store, [weak] { if (weak) weak->close(); });
        },
        true, frame(kNotesWidth, kNotesHeight));
}

void PopController::showUsage()
{
    m_pop->close();
    AppModel* model = &m_model;
    const QPointer<PopController> weak(this);
    m_pop->show(
        [model, weak] {
            auto* view = new UsageView(model->client());
            // The panel follows what the answer needs.
            QObject::connect(view, &UsageView::contentChanged, view, [weak, view] {
                if (!weak)
                    return;
                const int h = view->sizeHint().height();
                if (h > 40)
                    weak->m_pop->panel()->setFrame(weak->frame(kUsageWidth, h));
            });
            return view;
        },
        false, frame(kUsageWidth, kUsageHeight));
}

void PopController::close()
{
    m_pop->close();
}

void PopController::notesClosed()
{
    if (!m_notes)
        return;
    // Whatever waits for its 0.8 s goes now; a store still holding unsaved
    // text keeps retrying until the connector takes it.
    m_notes->flush();
    if (!m_notes->unsaved()) {
        m_notes->deleteLater();
        m_notes = nullptr;
    }
}

} // namespace halyard
