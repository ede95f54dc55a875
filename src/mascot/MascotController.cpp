/*
 * Drives the mascot card: a KeyPanel hosts a themed MascotView over a shared MascotUI and is
 * placed by the bar or by a fallback frame. show() picks an offer, slides the card in, grabs
 * Alt+Enter when the double tap is off, and starts the hide and release timers. hide() slides the
 * card out and later orders the panel out, release() drops the offer and the grab, and open()
 * cancels all of it and hands the item to onOpen. consumeTap() lets the double tap open the offer
 * first.
 */
#include "mascot/MascotController.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "bar/BarController.h"
#include "bar/Panels.h"
#include "base/Prefs.h"
#include "keys/Hotkeys.h"
#include "mascot/MascotUI.h"
#include "mascot/MascotView.h"
#include "model/AppModel.h"
#include "style/Themed.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextStream>

namespace halyard {

MascotController::MascotController(AppModel& model, Prefs& prefs, Clock& clock, QObject* parent)
    : QObject(parent), m_model(model), m_prefs(prefs), m_clock(clock), m_ui(new MascotUI(this)), m_panel(makePanel())
{
    // Returns nullopt when there is no screen; mascotFallbackFrame has a placement for that case.
    visibleFrame = []() -> std::optional<QRectF> {
        if (QScreen* s = QGuiApplication::primaryScreen())
            return QRectF(s->availableGeometry());
        return std::nullopt;
    };
    m_panel->setWindowTitle(QStringLiteral("Halyard mascot"));
    // The tap callback holds a QPointer, so a tap that reaches the view after the controller is
    // gone does nothing.
    const QPointer<MascotController> weak(this);
    auto* themed = new Themed([this, weak] {
        return new MascotView(*m_ui, [weak] { if (weak) weak->open(); }, m_clock);
    });
    m_panel->setContent(new FirstMouseHostingView(themed));
}

MascotController::~MascotController() = default;

void MascotController::setBar(BarController* bar)
{
    m_bar = bar;
    if (bar)
        bar->addPanel(BarController::SidePanel::Mascot, m_panel.get(), bar::Alignment::Center);
}

QRectF MascotController::frame() const
{
    if (m_bar)
        return m_bar->placePanel(BarController::SidePanel::Mascot, bar::Alignment::Center, mascot::kWidth, mascot::kHeight);
    return mascotFallbackFrame(visibleFrame ? visibleFrame() : std::nullopt);
}

void MascotController::show(const QList<Item>& items)
{
    // No card at all while the mascot preference is off or the bar's edge is "off".
    if (!m_prefs.mascot() || (m_bar && m_bar->edge() == QLatin1String("off")))
        return;
    const bool doubleOption = m_prefs.doubleOption();
    const auto offer = mascotOffer(
        items, [this](const QString& id) { return m_model.agent(id); }, doubleOption,
        m_bar && m_bar->edge() == QLatin1String("left"));
    if (!offer)
        return;
    m_ui->setCard(offer->card);
    m_current = offer->item;

    // A hide still winding down from an earlier card must not order the panel out under this one.
    m_orderOut.cancel();
    m_panel->setFrame(frame().toRect());
    m_panel->orderFrontWithoutActivating();
    // Out again from in, so the card slides in anew.
    m_ui->setOut(false);
    // Queued, so the view sees out go false and then true in separate passes and slides again;
    // skipped if the offer was opened or released in between.
    QMetaObject::invokeMethod(this, [weak = QPointer<MascotController>(this)] {
        if (weak && weak->m_current)
            weak->m_ui->setOut(true);
    }, Qt::QueuedConnection);

    // Any earlier grab is dropped; a new one is made only when the double tap is off and hotkeys
    // are set.
    m_hotkey.reset();
    if (!doubleOption && m_hotkeys) {
        const QPointer<MascotController> weak(this);
        m_hotkey = m_hotkeys->add(hotkey::kMascot, [weak] { if (weak) weak->open(); });
    }
    // After the grab, so whoever reads it may press the key at once.
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        QTextStream(stderr) << "halyard: mascot shows " << m_current->id << "\n";

    // The card slides out after kHideAfter (5.5 s), but the keys can open its item until
    // kReleaseAfter (12 s).
    m_hide = m_clock.after(mascot::kHideAfter, this, [this] { hide(); });
    m_release = m_clock.after(mascot::kReleaseAfter, this, [this] { release(); });
}

void MascotController::hide()
{
    m_ui->setOut(false);
    // kOrderOutAfter (0.32 s) runs just past the 0.28 s slide-out; if a new show has put the card
    // out again, the panel stays.
    m_orderOut = m_clock.after(mascot::kOrderOutAfter, this, [this] {
        if (!m_ui->out())
            m_panel->orderOut();
    });
}

void MascotController::release()
{
    m_hotkey.reset();
    m_current.reset();
}

bool MascotController::consumeTap()
{
    // False tells the caller that no offer used the tap.
    if (!m_current)
        return false;
    open();
    return true;
}

void MascotController::open()
{
    if (!m_current)
        return;
    m_hide.cancel();
    m_release.cancel();
    m_orderOut.cancel();
    m_panel->orderOut();
    m_ui->setOut(false);
    m_hotkey.reset();
    // The item is copied before m_current is cleared, because onOpen receives a reference.
    const Item item = *m_current;
    m_current.reset();
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        QTextStream(stderr) << "halyard: mascot opens " << item.id << "\n";
    if (onOpen)
        onOpen(item);
}

} // namespace halyard
