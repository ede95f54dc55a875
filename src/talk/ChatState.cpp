/*
 * Holds the Talk panel's editable state and announces changes. Every setter compares first and
 * emits only when the value differs, except advanceFocus, which bumps its token and emits on every
 * call.
 */
#include "talk/ChatState.h"

namespace halyard {

void ChatState::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged(m_text);
}

void ChatState::setScreenshot(const std::optional<QString>& file)
{
    // The loaded image is dropped whenever the file is cleared, even if the file was already
    // absent and no signal follows.
    if (!file)
        m_screenshotImage = QImage();
    if (file == m_screenshot)
        return;
    m_screenshot = file;
    emit screenshotChanged();
}

void ChatState::advanceFocus()
{
    emit focusTokenChanged(++m_focusToken);
}

void ChatState::setTarget(const std::optional<Agent>& target)
{
    if (target == m_target)
        return;
    m_target = target;
    emit targetChanged();
}

} // namespace halyard
