#pragma once

// Opens the notes and the usage view in the pop panel beside the bar.
// Notes with changes the connector has not stored yet outlive the panel, so
// closing it loses nothing and reopening shows them.

#include "base/Clock.h"
#include "bar/BarController.h"
#include "pop/NotesStore.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>

namespace halyard {

class AppModel;
class BarController;
class PopPanel;

class PopController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kUsageWidth = 330;
    static constexpr int kUsageHeight = 332;
    static constexpr int kNotesWidth = 520;
    static constexpr int kNotesHeight = 540;

    explicit PopController(AppModel& model, Clock& clock = Clock::shared(), QObject* parent = nullptr);
    ~PopController() override;

    void setBar(BarController* bar);
    PopPanel& pop() const { return *m_pop; }
    NotesStore* notes() const { return m_notes; }

    void showNotes();
    void showUsage();
    void close();

private:
    QRect frame(int width, int height) const;
    void notesClosed();

    AppModel& m_model;
    Clock& m_clock;
    std::unique_ptr<PopPanel> m_pop;
    QPointer<BarController> m_bar;
    QPointer<NotesStore> m_notes;
};

} // namespace halyard
