#pragma once

// The "Sound" rows of the settings: "Play sounds", the sound picker and the
// volume; each change the user makes plays a preview.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace halyard {

class SoundPlayer;

// The volume as the row shows it: a whole percentage, truncated.
QString volumeText(double volume);

class SoundSettings final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSliderSteps = 1000;

    explicit SoundSettings(SoundPlayer& player, QWidget* parent = nullptr);

    QCheckBox* playSwitch() const { return m_play; }
    QComboBox* picker() const { return m_picker; }
    QSlider* slider() const { return m_slider; }
    QLabel* percent() const { return m_percent; }

private:
    void load();
    void syncEnabled();

    SoundPlayer& m_player;
    QCheckBox* m_play;
    QComboBox* m_picker;
    QSlider* m_slider;
    QLabel* m_percent;
    QWidget* m_volumeRow;
    bool m_loading = false;
};

} // namespace halyard
