/*
 * Builds the remote-machine tab from a RemoteMachineState: an introduction, the arrival line once
 * a machine has joined, a relay or invitation error, and, when an invitation exists, the method
 * segments, the chosen method's content and the invitation footer. No widget is kept across
 * changes: each changed signal of the state queues a rebuild, which replaces the whole body. User
 * actions reach the state through a QPointer, so a closure left on an old widget does nothing once
 * the state is gone. Only the host box's typed text survives rebuilds, in m_typedHost.
 */
#include "RemoteMachineView.h"

#include "PairingWidgets.h"
#include "bar/CleatSpinner.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halyard {

using Method = RemoteMachineState::Method;

QString methodExplanation(Method m)
{
    switch (m) {
    case Method::Command:
        return QStringLiteral("Paste this into a terminal on the machine, as the user your agents run as (not root). "
                              "It installs tmux if it's missing, checks the connector's checksum, pairs, and starts a "
                              "service that survives reboots.");
    case Method::Ssh:
        return QStringLiteral("Runs the same command through your own ssh, with a host from ~/.ssh/config.");
    case Method::Agent:
        return QStringLiteral("If Claude Code or Codex already runs on the machine, paste this to it. It runs the "
                              "command once, as its own user, and reports back.");
    case Method::Manual:
        return QStringLiteral("Run each step on the machine as the user your agents run as.");
    }
    // Reached only with a value outside the four enumerators.
    return {};
}

QString connectedText(const QString& machine)
{
    // The name goes first as given: "vps1" gives "vps1 is connected. Its agents now appear in your
    // list."
    return machine + QStringLiteral(" is connected. Its agents now appear in your list.");
}

RemoteMachineView::RemoteMachineView(RemoteMachineState* state, AppModel* model, QWidget* parent)
    : RebuiltView(parent), m_state(state)
{
    setAccessibleName(QStringLiteral("A remote machine"));
    // A state without an owner is adopted, so it lives as long as this view; a state that already
    // has a parent keeps it.
    if (!state->parent())
        state->setParent(this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    m_column->addStretch(1);
    // Connected before the first build so no change is missed; several changes in one event still
    // give one rebuild.
    connect(state, &RemoteMachineState::changed, this, &RemoteMachineView::rebuildSoon);
    // Built at once rather than queued, so the view has content before it is first shown.
    rebuild();
    if (model) {
        // The current snapshot goes to start before the connection below exists, so that snapshot
        // is never also passed to observe.
        state->start(model->view());
        // The connection's context is the state, so it ends when the state is destroyed; an empty
        // model view is skipped because observe needs a snapshot.
        connect(model, &AppModel::viewChanged, state, [state, model] {
            if (model->view())
                state->observe(*model->view());
        });
    }
}

void RemoteMachineView::rebuild()
{
    const Palette& p = currentPalette();
    const RemoteMachineState& s = *m_state;
    // Index 0 puts the body above the stretch added in the constructor, keeping the content at the
    // top of the column.
    QWidget* body = freshBody(m_column, 0);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    col->addWidget(pairingLabel(QStringLiteral("Run agents on a VPS, a home server or another Linux computer and see "
                                               "and answer them here and on your phone. The machine connects out to "
                                               "your relay — no open ports — and everything it sends is encrypted "
                                               "for your devices only."),
                                12.5, p.text2, body));

    if (s.connected()) {
        QColor fill = p.done;
        fill.setAlphaF(0.12);
        auto* box = new FilledBox(fill, 10, body);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        auto* icon = new QLabel(box);
        icon->setPixmap(symbol(QStringLiteral("checkmark.circle.fill"), p.done, 14).pixmap(14, 14));
        row->addWidget(icon);
        QLabel* line = pairingLabel(connectedText(*s.connected()), 13, p.text, box, QFont::Medium);
        // A fixed accessible name, since the label's own text carries the machine's name.
        line->setAccessibleName(QStringLiteral("Machine connected"));
        row->addWidget(line, 1);
        col->addWidget(box);
    }

    // The local-only notice takes the place of any invitation error; only one of the two is shown.
    if (s.localOnly()) {
        col->addWidget(pairingLabel(QStringLiteral("Your relay only runs on this computer. Share it over Tailscale "
                                                   "first (Add a device → Share over Tailscale), or point Halyard at "
                                                   "a relay your machines can reach."),
                                    12.5, p.blocked, body));
    } else if (s.error()) {
        QLabel* e = pairingLabel(*s.error(), 12.5, p.danger, body);
        e->setAccessibleName(QStringLiteral("Invitation error"));
        makeSelectable(e);
        col->addWidget(e);
    }

    if (s.invite()) {
        QStringList labels;
        for (Method m : allMethods())
            labels << methodLabel(m);
        // The selected segment is the method's position in allMethods; the closure maps an index
        // back with value(i), which gives Method::Command for an index out of range.
        col->addWidget(makeSegments(labels, int(allMethods().indexOf(s.method())),
                                    [state = m_state](int i) {
                                        if (state)
                                            state->setMethod(allMethods().value(i));
                                    },
                                    body));
        col->addWidget(methodContent(body));

        auto* footer = new QHBoxLayout;
        footer->setSpacing(6);
        auto* lock = new QLabel(body);
        lock->setPixmap(symbol(QStringLiteral("lock.fill"), p.text3, 10).pixmap(10, 10));
        footer->addWidget(lock, 0, Qt::AlignTop);
        QLabel* note = pairingLabel(QStringLiteral("Works once, for 30 minutes. When it pairs, the machine prints this "
                                                   "computer's code: %1.")
                                        .arg(s.invite()->fingerprint),
                                    11.5, p.text3, body);
        note->setAccessibleName(QStringLiteral("Invitation note"));
        footer->addWidget(note, 1);
        auto* again = new LinkButton(QStringLiteral("New invite"), 11.5, body);
        // The link goes straight to the state; its new answer comes back as a changed signal and
        // so a rebuild.
        connect(again, &QAbstractButton::clicked, m_state, &RemoteMachineState::requestInvite);
        footer->addWidget(again, 0, Qt::AlignTop);
        col->addLayout(footer);

        // The waiting line stays until a machine joins; the footer stays after that, so another
        // invitation can still be made.
        if (!s.connected()) {
            auto* waiting = new QHBoxLayout;
            waiting->setSpacing(6);
            auto* spin = new CleatSpinner(p.text2, 1.4, body);
            spin->setFixedSize(14, 14);
            waiting->addWidget(spin);
            QLabel* w = pairingLabel(QStringLiteral("Waiting for the machine to connect…"), 12, p.text2, body);
            w->setAccessibleName(QStringLiteral("Waiting for the machine"));
            waiting->addWidget(w, 1);
            col->addLayout(waiting);
        }
    } else if (!s.error() && !s.localOnly()) {
        auto* spin = new CleatSpinner(p.text2, 1.6, body);
        spin->setFixedSize(22, 22);
        spin->setAccessibleName(QStringLiteral("Making an invitation"));
        col->addWidget(spin, 0, Qt::AlignHCenter);
    }
}

QWidget* RemoteMachineView::methodContent(QWidget* parent)
{
    const Palette& p = currentPalette();
    const PairingStyle& st = kPairingStyle;
    const RemoteMachineState& s = *m_state;
    // Copied out of the state; the caller must only reach here with an invitation, as rebuild
    // does.
    const MachineInvite invite = *s.invite();
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(pairingLabel(methodExplanation(s.method()), 12, p.text3, w));
    const QPointer<RemoteMachineState> state = m_state;
    // The copy closure captures the guarded state, key and text by value, so it stays valid after
    // this call. A block reads Copied only when the state's copied key equals its own: after
    // copying the second manual step, only key "step1" matches.
    const auto block = [&](const QString& key, const QString& text, bool mono) {
        return makeCopyBlock(text, mono, s.copied() == key, QStringLiteral("Copy"), QStringLiteral("Copied"),
                             [state, key, text] {
                                 if (state)
                                     state->copy(key, text);
                             },
                             w);
    };
    switch (s.method()) {
    case Method::Command:
        col->addWidget(block(QStringLiteral("cmd"), invite.command, true));
        break;
    case Method::Agent:
        col->addWidget(block(QStringLiteral("prompt"), invite.prompt, false));
        break;
    case Method::Manual:
        for (int i = 0; i < invite.steps.size(); ++i) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            // Steps are numbered from 1 on screen while their copy keys count from 0.
            QLabel* n = pairingLabel(QString::number(i + 1), 11, p.text3, w, QFont::Bold);
            n->setFixedWidth(14);
            row->addWidget(n, 0, Qt::AlignTop);
            row->addWidget(block(QStringLiteral("step%1").arg(i), invite.steps.at(i), true), 1);
            col->addLayout(row);
        }
        break;
    case Method::Ssh: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(pairingLabel(QStringLiteral("Host"), 12, p.text2, w, QFont::Normal, false));
        auto* hosts = new QComboBox(w);
        hosts->setAccessibleName(QStringLiteral("Host"));
        hosts->setEditable(true);
        // Typed names are never added to the list, which holds only the state's hosts.
        hosts->setInsertPolicy(QComboBox::NoInsert);
        hosts->setMaximumWidth(st.hostPickerWidth);
        hosts->setMinimumWidth(180);
        hosts->lineEdit()->setPlaceholderText(QStringLiteral("Choose a host"));
        hosts->lineEdit()->setAccessibleName(QStringLiteral("Host"));
        hosts->addItems(s.hosts());
        // No item is selected, so the first listed host is not offered by default.
        hosts->setCurrentIndex(-1);
        // While busy, or once the state holds a host, the box shows the state's host; otherwise it
        // shows what the user typed before this rebuild. Typing "vps" and then any change of
        // state: host empty, not busy, so "vps" is shown again.
        const QString shown = s.sshBusy() || !s.host().isEmpty() ? s.host() : m_typedHost;
        hosts->setEditText(shown);
        hosts->setEnabled(!s.sshBusy());
        row->addWidget(hosts);
        auto* install = new PillPushButton(s.sshBusy() ? QStringLiteral("Installing…") : QStringLiteral("Install"),
                                           true, w);
        install->setAccessibleName(QStringLiteral("Install"));
        // Enabled only when idle and the shown text holds more than spaces.
        install->setEnabled(!s.sshBusy() && !shown.trimmed().isEmpty());
        // Typing only enables the button; the host is taken when Install is pressed.
        connect(hosts, &QComboBox::editTextChanged, install, [this, install, state](const QString& text) {
            m_typedHost = text;
            install->setEnabled(state && !state->sshBusy() && !text.trimmed().isEmpty());
        });
        connect(install, &QAbstractButton::clicked, w, [hosts, state] {
            if (!state)
                return;
            // currentText is the edit text of the editable box, so a name typed but not in the
            // list is passed too; the host is set before install is asked.
            state->setHost(hosts->currentText());
            state->install();
        });
        row->addWidget(install);
        row->addStretch(1);
        col->addLayout(row);
        if (s.hostError()) {
            QLabel* e = pairingLabel(*s.hostError(), 11.5, p.danger, w);
            e->setAccessibleName(QStringLiteral("Host error"));
            col->addWidget(e);
        }
        if (!s.sshOutput().isEmpty()) {
            auto* box = new FilledBox(blockFill(p), st.outputRadius, w);
            box->setFixedHeight(st.outputHeight);
            auto* inner = new QVBoxLayout(box);
            inner->setContentsMargins(st.outputPadding, st.outputPadding, st.outputPadding, st.outputPadding);
            auto* scroll = new QScrollArea(box);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            // Horizontal scrolling is off; the label wraps by pairingLabel's default, so long
            // output lines fold instead.
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Transparent viewport and label let the box's tint show through behind the output.
            scroll->viewport()->setAutoFillBackground(false);
            QLabel* out = monoLabel(s.sshOutput(), 11, p.text, box);
            out->setAccessibleName(QStringLiteral("SSH output"));
            out->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            out->setAutoFillBackground(false);
            makeSelectable(out);
            scroll->setWidget(out);
            scroll->widget()->setAutoFillBackground(false);
            inner->addWidget(scroll);
            col->addWidget(box);
            // The newest line in sight, as the output grows.
            QMetaObject::invokeMethod(scroll, [scroll] {
                // Queued so it runs after layout, when the scroll bar's maximum reflects the
                // label's full height.
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            }, Qt::QueuedConnection);
        }
        break;
    }
    }
    return w;
}

} // namespace halyard
