/*
 * Builds the "Use Halyard in a browser" section from a WebAppSectionState. The constructor adds a
 * fixed heading, connects the state's changed signal to rebuildSoon and runs a first rebuild. Each
 * rebuild then lays out fresh widgets in the body that freshBody returns under that heading: the
 * private-sharing switch, Tailscale help, any error, the address in use with its badge, the
 * pairing button, and one of three things (a pairing error, a QR code with its link, or a note
 * that there is no address). Clicks go straight back to the state through setPrivate, requestLink
 * and copy, and its next changed signal draws the section again.
 */
#include "WebAppSection.h"

#include "PairView.h"
#include "PairingWidgets.h"
#include "QrImage.h"
#include "bar/CleatSpinner.h"
#include "connector/ConnectorClient.h"
#include "conversation/MarkdownText.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace halyard {

namespace {

// "From your computer · Tailnet only" or "Public copy", on a capsule.
class ServingBadge final : public QLabel {
public:
    // The accessible name copies the visible text, so a screen reader announces the same words;
    // the tooltip tells where the address can be opened from.
    ServingBadge(bool isPrivate, QWidget* parent) : QLabel(parent)
    {
        const Palette& p = currentPalette();
        setText(isPrivate ? QStringLiteral("From your computer · Tailnet only") : QStringLiteral("Public copy"));
        setAccessibleName(text());
        setToolTip(isPrivate
                       ? QStringLiteral("Served from this computer; only devices on your tailnet can open this address")
                       : QStringLiteral("The public copy of the browser app; anyone can open this address"));
        setFont(uiFont(10.5, QFont::Medium));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, p.text2);
        setPalette(pal);
        setContentsMargins(6, 2, 6, 2);
    }

protected:
    // The capsule is painted first and the painter is ended, so QLabel::paintEvent can open its
    // own painter and draw the text on top of the capsule.
    void paintEvent(QPaintEvent* e) override
    {
        const Palette& p = currentPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(p.fillEdge(), 1));
        painter.setBrush(p.fill());
        // The half-pixel inset puts the 1-pixel edge pen on whole pixels. A radius of half the
        // height gives fully round ends: a 20-pixel-high badge gets 10-pixel corners.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.end();
        QLabel::paintEvent(e);
    }
};

// The label must already carry its final font, because the elision below measures with the label's
// current font metrics. Both callers pass a label made by pairingLabel or monoLabel.
QLabel* elided(const QString& text, QLabel* label)
{
    // One line, cut in the middle; the full text stays selectable and in the tip.
    label->setWordWrap(false);
    label->setTextFormat(Qt::PlainText);
    label->setToolTip(plainToolTip(text));
    // The text is cut to fit 320 pixels, with the middle replaced by an ellipsis, so both the
    // start and the end of a long address or link stay visible.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, 320));
    makeSelectable(label);
    return label;
}

} // namespace

QString browserAppHelpUrl() { return QStringLiteral("https://cleat.dev/docs/browser-app"); }

bool meshRelayIsLocal()
{
    // The file is read on each call. If it is missing or unreadable the result is false, and
    // malformed JSON, a missing "local_relay" key or a non-boolean value also give false through
    // toBool(false).
    QFile f(QDir(ConnectorClient::homeDir()).filePath(QStringLiteral("mesh.json")));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("local_relay")).toBool(false);
}

WebAppSection::WebAppSection(WebAppSectionState* state, std::function<bool()> relayIsLocal, bool load, QWidget* parent)
    : RebuiltView(parent), m_state(state), m_relayIsLocal(std::move(relayIsLocal))
{
    setAccessibleName(QStringLiteral("Use Halyard in a browser"));
    // The section takes ownership of the state only when nothing else owns it. m_state is a
    // QPointer, so it notices if an outside owner deletes the state.
    if (!state->parent())
        state->setParent(this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    const Palette& p = currentPalette();
    m_column->addWidget(pairingLabel(QStringLiteral("Use Halyard in a browser"), 13, p.text, this, QFont::DemiBold));
    // Every state change goes to rebuildSoon rather than calling rebuild directly.
    connect(state, &WebAppSectionState::changed, this, &WebAppSection::rebuildSoon);
    // The first rebuild runs before load, so the section has content from the start. The
    // connection above is already in place to catch any change that load reports.
    rebuild();
    // Passing load as false leaves the state exactly as the caller prepared it.
    if (load)
        state->load();
}

// All widgets are recreated from the current state on every call. No widget keeps state of its own
// between rebuilds.
void WebAppSection::rebuild()
{
    const Palette& p = currentPalette();
    const PairingStyle& st = kPairingStyle;
    const WebAppSectionState& s = *m_state;
    QWidget* body = freshBody(m_column, 1);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    col->addWidget(pairingLabel(QStringLiteral("Install Halyard from your phone's browser and get "
                                               "encrypted notifications. Works on iPhone (iOS 16.4+), Android and "
                                               "desktop browsers."),
                                12, p.text2, body));

    // The switch and what it needs.
    auto* sharing = new QVBoxLayout;
    sharing->setSpacing(4);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(8);
    auto* toggle = new QCheckBox(QStringLiteral("Private: only devices on my tailnet (Tailscale)"), body);
    toggle->setAccessibleName(toggle->text());
    toggle->setFont(uiFont(12.5));
    QPalette togglePal = toggle->palette();
    togglePal.setColor(QPalette::WindowText, p.text);
    togglePal.setColor(QPalette::ButtonText, p.text);
    toggle->setPalette(togglePal);
    // The checked state is set before the toggled connection is made, so restoring it here does
    // not call setPrivate.
    toggle->setChecked(s.isPrivate());
    toggle->setEnabled(s.toggleEnabled());
    connect(toggle, &QCheckBox::toggled, m_state, &WebAppSectionState::setPrivate);
    toggleRow->addWidget(toggle);
    // A spinner sits beside the switch while a switch between public and private serving is in
    // progress.
    if (s.switching()) {
        auto* spin = new CleatSpinner(p.text2, 1.4, body);
        spin->setFixedSize(14, 14);
        toggleRow->addWidget(spin);
    }
    toggleRow->addStretch(1);
    sharing->addLayout(toggleRow);
    sharing->addWidget(pairingLabel(QStringLiteral("Your phone needs the Tailscale app connected to open it. "
                                                   "Notifications still arrive without it."),
                                    11, p.text3, body));
    // The error text that Tailscale reported is shown when there is one; otherwise a generic
    // explanation of what private sharing needs is shown.
    if (s.tailscaleMissing()) {
        const QString why = !s.state()->tailscaleError.isEmpty()
            ? s.state()->tailscaleError
            : QStringLiteral("Private sharing needs Tailscale running on this computer, with HTTPS certificates "
                             "turned on (Tailscale admin console → DNS).");
        sharing->addWidget(pairingLabel(why, 11.5, p.text2, body));
        auto* how = new LinkButton(QStringLiteral("How to set it up"), 11.5, body);
        connect(how, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(browserAppHelpUrl())); });
        sharing->addWidget(how, 0, Qt::AlignLeft);
    }
    // An error that is present but empty shows nothing.
    if (s.error() && !s.error()->isEmpty()) {
        QLabel* e = pairingLabel(*s.error(), 11.5, p.danger, body);
        e->setAccessibleName(QStringLiteral("Browser app error"));
        makeSelectable(e);
        sharing->addWidget(e);
    }
    col->addLayout(sharing);

    // The address in use.
    if (s.state() && !s.state()->url.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* address = elided(s.state()->url, pairingLabel(QString(), 12, p.text2, body));
        address->setAccessibleName(QStringLiteral("Browser app address"));
        row->addWidget(address);
        row->addWidget(new ServingBadge(s.state()->isPrivate, body));
        row->addStretch(1);
        col->addLayout(row);
    }

    // Pairing.
    auto* pairRow = new QHBoxLayout;
    pairRow->addStretch(1);
    if (s.pairing()) {
        auto* spin = new CleatSpinner(p.text2, 1.4, body);
        spin->setFixedSize(14, 14);
        pairRow->addWidget(spin);
    }
    auto* pair = new PillPushButton(s.link() ? QStringLiteral("New code") : QStringLiteral("Make a code"),
                                    !s.link(), body);
    pair->setAccessibleName(pair->text());
    // The button stays disabled while a request is running, so clicks cannot stack up further
    // requests.
    pair->setEnabled(!s.pairing());
    connect(pair, &QAbstractButton::clicked, m_state, &WebAppSectionState::requestLink);
    pairRow->addWidget(pair);
    col->addLayout(pairRow);

    // A pairing error takes the place of the link block; the link is not shown alongside it.
    if (s.pairError()) {
        QLabel* e = pairingLabel(*s.pairError(), 11.5, p.danger, body);
        e->setAccessibleName(QStringLiteral("Pairing error"));
        makeSelectable(e);
        col->addWidget(e);
    } else if (s.link() && !s.link()->isEmpty()) {
        const QString link = *s.link();
        auto* block = new QVBoxLayout;
        block->setSpacing(12);
        block->setContentsMargins(0, 4, 0, 4);
        // A QR code is made only for a link that scannableLink accepts. When qrImage returns
        // nothing, the link is described in text instead.
        const auto qr = scannableLink(link) ? qrImage(link) : std::nullopt;
        if (qr) {
            auto* card = new QrCard(*qr, st.browserQrSide, st.browserQrPadding, st.browserQrRadius, body);
            card->setAccessibleName(QStringLiteral("Browser pairing code"));
            block->addWidget(card, 0, Qt::AlignHCenter);
        } else {
            block->addWidget(pairingLabel(unscannableLinkText(link), 12, p.text2, body));
        }
        auto* linkRow = new QHBoxLayout;
        linkRow->setSpacing(8);
        QLabel* shown = elided(link, monoLabel(QString(), 11.5, p.text2, body));
        shown->setAccessibleName(QStringLiteral("Browser pairing link"));
        linkRow->addWidget(shown, 1);
        // The button reads "Copied" while the state reports the link as copied, and "Copy"
        // otherwise.
        auto* copy = new PillPushButton(s.copied() ? QStringLiteral("Copied") : QStringLiteral("Copy"), false, body);
        copy->setAccessibleName(QStringLiteral("Copies this one-time pairing link"));
        copy->setToolTip(QStringLiteral("Copies this one-time pairing link"));
        connect(copy, &QAbstractButton::clicked, m_state, &WebAppSectionState::copy);
        linkRow->addWidget(copy);
        block->addLayout(linkRow);
        auto* steps = new QVBoxLayout;
        steps->setSpacing(6);
        // Each platform gets a bold title and an instruction line, built from this list of pairs.
        for (const auto& [title, text] :
             {std::pair{QStringLiteral("iPhone"),
                        QStringLiteral("Scan with the Camera, then follow the steps to add Halyard to your Home Screen. "
                                       "Open it from there and scan this code again.")},
              std::pair{QStringLiteral("Android or desktop"),
                        QStringLiteral("Scan or open the link, then tap Turn on notifications.")}}) {
            auto* one = new QVBoxLayout;
            one->setSpacing(1);
            one->addWidget(pairingLabel(title, 12, p.text, body, QFont::DemiBold));
            one->addWidget(pairingLabel(text, 12, p.text2, body));
            steps->addLayout(one);
        }
        steps->addWidget(pairingLabel(QStringLiteral("One use, valid 10 minutes."), 11, p.text3, body));
        block->addLayout(steps);
        col->addLayout(block);
    } else if (s.link()) {
        const bool local = m_relayIsLocal && m_relayIsLocal();
        col->addWidget(pairingLabel(
            local ? QStringLiteral("Turn on Private sharing to use the browser app with Just this computer. Your relay "
                                   "only runs on this computer, so phones reach it over your tailnet.")
                  : QStringLiteral("There's no browser app address yet. Turn on Private sharing to serve it to your "
                                   "tailnet from this computer."),
            12, p.text2, body));
    }
}

} // namespace halyard
