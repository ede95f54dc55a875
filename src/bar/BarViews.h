#pragma once

namespace halyard {

class AppModel;
class BarController;

// Puts the bar view and the agents list, each in a theme-following host,
// into the controller's two panels.
void installBarViews(BarController& ctl, AppModel& model);

} // namespace halyard
