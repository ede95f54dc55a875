/*
 * Shows the phone pairing panel, rebuilt from a PairState whenever the state reports a change. The
 * constructor lays out a fixed-width column, wires PairState::changed to rebuildSoon and builds
 * once. Each rebuild replaces the body with one of four faces: the pairing link with its QR code
 * or an explanation, a prompt to share a relay only this computer reaches, an error, or a spinner
 * while a code is made. Its buttons forward to the state's copy, share and requestCode.
 */
#include "PairView.h"

#include "PairingWidgets.h"
#include "QrImage.h"
#include "bar/CleatSpinner.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QVBoxLayout>

namespace halyard {

// The reason is chosen by length alone: a long link is too long, any other unscannable link is
// taken for one that isn't a web address.
QString unscannableLinkText(const QString& link)
{
    if (link.size() > kMaxQrLinkLength)
        return QStringLiteral("This link is too long for a QR code. Copy it and paste it into the app.");
    return QStringLiteral("The connector sent a link that isn't a web address, so there's no code to scan.");
}

PairView::PairView(PairState* state, bool request, QWidget* parent) : RebuiltView(parent), m_state(state)
{
    const PairingStyle& st = kPairingStyle;
    setAccessibleName(QStringLiteral("Your phone"));
    // A state without a parent is adopted, so it lives as long as the view.
    if (!state->parent())
        state->setParent(this);
    setFixedWidth(st.pairWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(st.pairPadding, st.pairPadding, st.pairPadding, st.pairPadding);
    m_column->setSpacing(st.pairSpacing);
    m_column->addStretch(1);
    connect(state, &PairState::changed, this, &PairView::rebuildSoon);
    rebuild();
    // Asks for a code only after the first build, so the spinner or other face is already in
    // place.
    if (request)
        state->requestCode();
}

void PairView::rebuild()
{
    const Palette& p = currentPalette();
    const PairingStyle& st = kPairingStyle;
    QWidget* body = freshBody(m_column, 0);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(st.pairSpacing);
    const auto centred = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    const auto centredText = [&](const QString& text, qreal size, const QColor& color,
                                 QFont::Weight weight = QFont::Normal) {
        QLabel* l = pairingLabel(text, size, color, body, weight);
        l->setAlignment(Qt::AlignHCenter);
        col->addWidget(l);
        return l;
    };

    centredText(QStringLiteral("Add your phone"), 18, p.text, QFont::DemiBold);

    const PairState& st0 = *m_state;
    const std::optional<QString> url = st0.url();
    const std::optional<QString> error = st0.error();
    // A code is made only for a scannable link, and qrImage may still give none.
    const std::optional<QImage> qr = url && scannableLink(*url) ? qrImage(*url) : std::nullopt;
    // The link face shows when a code exists or the link is not empty; an empty link without a
    // code falls to the other faces.
    if (url && (qr || !url->isEmpty())) {
        if (qr) {
            auto* card = new QrCard(*qr, st.phoneQrSide, st.phoneQrPadding, st.phoneQrRadius, body);
            card->setAccessibleName(QStringLiteral("Pairing code"));
            centred(card);
            centredText(QStringLiteral("Open the browser app on your phone and tap Scan pairing code. One use, valid 30 minutes."),
                        12.5, p.text2);
            centredText(QStringLiteral("No camera handy? Copy the link and paste it into the app."), 11.5, p.text3);
        } else {
            centredText(unscannableLinkText(*url), 12.5, p.text2);
        }
        // A link that is no address at all is not worth copying.
        if (qr || url->size() > kMaxQrLinkLength) {
            auto* copy = new PillPushButton(st0.copied() ? QStringLiteral("Link copied") : QStringLiteral("Copy link"),
                                            false, body);
            copy->setAccessibleName(QStringLiteral("Copies this one-time pairing link"));
            copy->setToolTip(QStringLiteral("Copies this one-time pairing link"));
            connect(copy, &QAbstractButton::clicked, m_state, &PairState::copy);
            centred(copy);
        }
    } else if (st0.localOnly()) {
        auto* icon = new QLabel(body);
        icon->setPixmap(symbol(QStringLiteral("network"), p.text2, 30).pixmap(30, 30));
        col->addSpacing(0);
        centred(icon);
        centredText(QStringLiteral("Your relay only runs on this computer."), 14, p.text, QFont::DemiBold);
        centredText(QStringLiteral("Share it on your Tailscale network so your phone and other computers can reach it. It "
                                   "stays private to your tailnet and gets an HTTPS address."),
                    12.5, p.text2);
        auto* share = new PillPushButton(st0.sharing() ? QStringLiteral("Sharing…") : QStringLiteral("Share over Tailscale"),
                                         true, body);
        share->setAccessibleName(QStringLiteral("Share over Tailscale"));
        // Disabled while sharing is under way, with the label saying so.
        share->setEnabled(!st0.sharing());
        connect(share, &QAbstractButton::clicked, m_state, &PairState::share);
        centred(share);
        // A sharing error shows under the prompt, selectable so it can be copied.
        if (error)
            makeSelectable(centredText(*error, 12, p.danger));
    } else if (error) {
        QLabel* e = centredText(*error, 12.5, p.danger);
        e->setAccessibleName(QStringLiteral("Pairing error"));
        makeSelectable(e);
    } else {
        // Shown when there is no link, no error and the relay is not local-only.
        auto* spin = new CleatSpinner(p.text2, 1.6, body);
        spin->setFixedSize(22, 22);
        spin->setAccessibleName(QStringLiteral("Making a pairing code"));
        centred(spin);
    }

    // A relay only this computer reaches makes no code until it is shared.
    if (!st0.localOnly()) {
        auto* again = new LinkButton(QStringLiteral("New code"), 12, body);
        connect(again, &QAbstractButton::clicked, m_state, &PairState::requestCode);
        centred(again);
    }
}

} // namespace halyard
