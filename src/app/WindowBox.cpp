/*
 * Owns one top-level window, made on the first show and reused afterwards. Each show replaces the
 * window's content with a fresh Themed host around the factory's widget. An event filter drops
 * that content whenever the window closes and then emits closed.
 */
#include "WindowBox.h"

#include "style/ThemeStore.h"
#include "style/Themed.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace halyard {

WindowBox::WindowBox(const QString& title, QSize size, Factory make, QObject* parent)
    : QObject(parent), m_title(title), m_size(size), m_make(std::move(make))
{
}

WindowBox::~WindowBox()
{
    // The window has no parent, so nothing else deletes it.
    delete m_window;
}

void WindowBox::show()
{
    if (!m_window) {
        auto* w = new QWidget(nullptr, Qt::Window);
        w->setWindowTitle(m_title);
        // Closing only hides the window, which is kept for the next show, and never quits the
        // application.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->setAttribute(Qt::WA_QuitOnClose, false);
        w->resize(m_size);
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Centred on the primary screen only when created; later shows leave it where it is.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r(QPoint(), m_size);
            r.moveCenter(screen->availableGeometry().center());
            w->move(r.topLeft());
        }
        // Closed from the keyboard like any window of the desktop.
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
            connect(new QShortcut(keys, w), &QShortcut::activated, w, &QWidget::close);
        w->installEventFilter(this);
        m_window = w;
    }

    ThemeStore& store = ThemeStore::shared();
    store.registerWindow(m_window);
    m_window->setAutoFillBackground(true);
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, store.palette().bg);
    m_window->setPalette(pal);

    // A show while the window is already open replaces the content too. The factory is copied, so
    // setFactory affects only later shows, and a null factory gives an empty widget.
    dropContent();
    auto make = m_make;
    m_host = new Themed([make] { return make ? make() : new QWidget; }, m_window);
    m_window->layout()->addWidget(m_host);

    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowBox::close()
{
    // A visible window is closed normally and the event filter drops the content; a hidden one
    // gets no Close event, so its content is dropped here.
    if (m_window && m_window->isVisible())
        m_window->close();
    else
        dropContent();
}

void WindowBox::dropContent()
{
    // m_host is a QPointer, so it reads null after the delete, and content() then returns null.
    if (m_host)
        delete m_host;
}

QWidget* WindowBox::content() const
{
    return m_host ? m_host->content() : nullptr;
}

bool WindowBox::isVisible() const
{
    return m_window && m_window->isVisible();
}

bool WindowBox::isActive() const
{
    return isVisible() && m_window->isActiveWindow();
}

bool WindowBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        dropContent();
        emit closed();
    }
    // The event is not consumed, so the close goes ahead.
    return QObject::eventFilter(watched, event);
}

QWidget* makePlaceholderView(const QString& title, const QString& line)
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 40, 32, 32);
    layout->setSpacing(10);
    auto* heading = new QLabel(title, view);
    QFont f = heading->font();
    f.setPixelSize(20);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setAccessibleName(title);
    auto* text = new QLabel(line, view);
    text->setWordWrap(true);
    text->setAccessibleName(line);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addStretch(1);
    return view;
}

} // namespace halyard
