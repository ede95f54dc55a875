#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace halyard {

class Themed;

// An ordinary window created on first use and kept; its content is built by
// `make` on every show and dropped on close, so each opening starts fresh.
class WindowBox final : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    WindowBox(const QString& title, QSize size, Factory make, QObject* parent = nullptr);
    ~WindowBox() override;

    QString title() const { return m_title; }
    QSize size() const { return m_size; }
    void setFactory(Factory make) { m_make = std::move(make); }

    // Creates the window on first use; builds fresh content; brings it front.
    void show();
    // Closes the window (its content is dropped).
    void close();
    // Drops the content view without closing (rebuilt at the next show).
    void dropContent();

    QWidget* window() const { return m_window; }
    // The theme host holding the content, and the content itself, while shown.
    Themed* host() const { return m_host; }
    QWidget* content() const;
    bool isVisible() const;
    bool isActive() const; // visible and the active window

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_title;
    QSize m_size;
    Factory m_make;
    QPointer<QWidget> m_window;
    QPointer<Themed> m_host;
};

// Stand-in content for windows whose real views come later: a title and a line.
QWidget* makePlaceholderView(const QString& title, const QString& line);

} // namespace halyard
