/*
 * Builds the Sound settings rows and keeps them in step with Prefs through the SoundPlayer. load()
 * copies the stored values into the controls, and each control's signal writes its value back and
 * plays a preview. m_loading is set while load() runs, so the signals that load() itself triggers
 * neither store nor play. syncEnabled greys the picker and the volume row while Play sounds is
 * off.
 */
#include "sound/SoundSettings.h"

#include "base/Prefs.h"
#include "sound/SoundPlayer.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <cmath>

namespace halyard {

namespace {

struct SoundSettingsStyle {
    int spacing = 10;
    int percentWidth = 36;
    qreal percentFont = 11.5;
};
constexpr SoundSettingsStyle kStyle;

} // namespace

QString volumeText(double volume)
{
    // The clamp keeps the label in 0 to 100 for any stored value. The tiny addition keeps products
    // like 0.29 * 100, which is 28.999999999999996 in doubles, from truncating to 28; 0.999 still
    // shows 99%.
    return QString::number(int(std::trunc(std::clamp(volume, 0.0, 1.0) * 100 + 1e-9))) + QLatin1Char('%');
}

SoundSettings::SoundSettings(SoundPlayer& player, QWidget* parent) : QWidget(parent), m_player(player)
{
    setAccessibleName(QStringLiteral("Sound"));
    // Widgets below are created without a parent and are adopted by this layout tree when added.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kStyle.spacing);

    m_play = new QCheckBox(QStringLiteral("Play sounds"));
    m_play->setAccessibleName(QStringLiteral("Play sounds"));
    column->addWidget(m_play);

    auto* pickRow = new QHBoxLayout;
    auto* pickLabel = new QLabel(QStringLiteral("Sound"));
    m_picker = new QComboBox;
    m_picker->setAccessibleName(QStringLiteral("Sound"));
    // Each item carries its raw text as data; the item order equals allSounds(), which the index
    // handler relies on.
    for (CleatSound s : allSounds())
        m_picker->addItem(soundDisplayName(s), soundRaw(s));
    pickRow->addWidget(pickLabel);
    pickRow->addStretch(1);
    pickRow->addWidget(m_picker);
    column->addLayout(pickRow);

    m_volumeRow = new QWidget;
    auto* volume = new QHBoxLayout(m_volumeRow);
    volume->setContentsMargins(0, 0, 0, 0);
    volume->addWidget(new QLabel(QStringLiteral("Volume")), 0, Qt::AlignVCenter);
    m_slider = new QSlider(Qt::Horizontal);
    // 1000 steps give the slider a resolution of 0.1 percent of volume.
    m_slider->setRange(0, kSliderSteps);
    m_slider->setAccessibleName(QStringLiteral("Volume"));
    volume->addWidget(m_slider, 1, Qt::AlignVCenter);
    m_percent = new QLabel;
    m_percent->setFont(uiFont(kStyle.percentFont));
    m_percent->setFixedWidth(kStyle.percentWidth);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette pal = m_percent->palette();
    pal.setColor(QPalette::WindowText, currentPalette().text3);
    m_percent->setPalette(pal);
    volume->addWidget(m_percent, 0, Qt::AlignVCenter);
    column->addWidget(m_volumeRow);
    column->addStretch(1);

    // load() runs before the connections exist, so filling the controls neither writes Prefs nor
    // plays a preview.
    load();

    // Prefs is captured by reference in the handlers, so it must outlive this widget.
    Prefs& prefs = m_player.prefs();
    connect(m_play, &QCheckBox::toggled, this, [this, &prefs](bool on) {
        if (m_loading)
            return;
        prefs.setPlaySounds(on);
        syncEnabled();
    });
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this, &prefs](int index) {
        if (m_loading || index < 0)
            return;
        // The combo index maps back through allSounds(); value() yields classic if the index is
        // ever out of range.
        const CleatSound sound = allSounds().value(index);
        prefs.setSound(soundRaw(sound));
        m_player.play(sound, prefs.soundVolume());
    });
    connect(m_slider, &QSlider::valueChanged, this, [this, &prefs](int value) {
        if (m_loading)
            return;
        const double v = double(value) / kSliderSteps;
        prefs.setSoundVolume(v);
        m_percent->setText(volumeText(v));
        // A drag previews once, when it ends; a click or a key step at once.
        if (!m_slider->isSliderDown())
            m_player.play(soundFromRaw(prefs.sound()), v);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this, &prefs] {
        // Plays the release position once, completing the drag case that the valueChanged handler
        // skips.
        m_player.play(soundFromRaw(prefs.sound()), double(m_slider->value()) / kSliderSteps);
    });
}

void SoundSettings::load()
{
    m_loading = true;
    const Prefs& prefs = m_player.prefs();
    m_play->setChecked(prefs.playSounds());
    // soundFromRaw always returns a listed sound, so indexOf finds it and the index is never -1.
    m_picker->setCurrentIndex(int(allSounds().indexOf(soundFromRaw(prefs.sound()))));
    const double v = std::clamp(prefs.soundVolume(), 0.0, 1.0);
    // The stored volume is clamped before scaling, so 0.8 puts the slider at 800 and values
    // outside 0 to 1 pin it to an end.
    m_slider->setValue(int(std::lround(v * kSliderSteps)));
    m_percent->setText(volumeText(prefs.soundVolume()));
    // The flag is cleared before syncEnabled, and syncEnabled only changes enabled states, not
    // values.
    m_loading = false;
    syncEnabled();
}

void SoundSettings::syncEnabled()
{
    // Only the picker and the volume row follow the switch; the switch itself stays enabled so
    // sounds can be turned back on.
    m_picker->setEnabled(m_play->isChecked());
    m_volumeRow->setEnabled(m_play->isChecked());
}

} // namespace halyard
