/*
 * Builds the settings window and its About section as standalone widgets for the render command.
 * renderSettings gives the real SettingsView a SettingsModel whose environment sets only a login
 * item, then fills it with sample tool rows and a sample integration answer. It then sizes the
 * view to the whole form's height with the vertical scroll bar turned off. renderSettingsAbout
 * lays the About section alone in a padded column and opens the licence entry with the shortest
 * text. Both paint the palette's background and fix the width to kSettingsWindowSize.
 */
#include "SettingsRender.h"

#include "LicenseList.h"
#include "OpenSourceSection.h"
#include "SettingsModel.h"
#include "SettingsView.h"
#include "ToolsModel.h"
#include "SettingsWidgets.h"
#include "app/Permissions.h"
#include "app/RenderRegistry.h"
#include "model/AppModel.h"
#include "platform/LoginItem.h"
#include "style/ThemeStore.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace halyard {

namespace {

// A window's worth of sample rows: the render has no connector to ask.
QList<ToolRow> sampleTools()
{
    // The three rows are set up differently: tmux uses only its constructor values, claude also
    // gets a later `latest` version with `update` set, and codex is built with false and given an
    // install command.
    ToolRow tmux{QStringLiteral("tmux"), QStringLiteral("tmux"), true, QStringLiteral("3.3a")};
    ToolRow claude{QStringLiteral("claude"), QStringLiteral("Claude Code"), true, QStringLiteral("1.0.3")};
    claude.latest = QStringLiteral("1.0.7");
    claude.update = true;
    ToolRow codex{QStringLiteral("codex"), QStringLiteral("Codex"), false};
    codex.install = QStringLiteral("npm install -g @openai/codex");
    return {tmux, claude, codex};
}

IntegrationAnswer sampleIntegrations()
{
    // claudeHooks is true, and both entries are available, codex not installed and opencode
    // installed. The form therefore shows the Claude row plus two more, one offering Install and
    // one Remove.
    return {true,
            {{QStringLiteral("codex"), QStringLiteral("Codex"), true, false},
             {QStringLiteral("opencode"), QStringLiteral("OpenCode"), true, true}}};
}

void paintBackground(QWidget* w)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, currentPalette().bg);
    w->setPalette(p);
}

} // namespace

QWidget* renderSettings(RenderContext& ctx)
{
    // Used when the context carries no model; being static, it outlives the view that keeps a
    // reference to it.
    static AppModel emptyModel;
    AppModel& app = ctx.model ? *ctx.model : emptyModel;
    // The environment holds only a raw pointer. The shared_ptr copy captured by the lambda on the
    // view's destroyed signal keeps the fake alive for as long as that connection exists.
    auto login = std::make_shared<FakeLoginItem>();
    SettingsModel::Environment env;
    env.loginItem = login.get();
    SettingsSections sections;
    sections.placeholders = true;
    sections.permissions = &Permissions::shared();
    // The model is parented to a bare holder, which is then reparented to the view, so the model
    // is deleted together with the view.
    auto* holder = new QObject;
    auto* model = new SettingsModel(env, {}, holder);
    model->tools().setTools(sampleTools());
    model->applyIntegrations(sampleIntegrations());
    auto* view = new SettingsView(*model, app, sections);
    holder->setParent(view);
    QObject::connect(view, &QObject::destroyed, [login] {});
    paintBackground(view);
    view->scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->form()->setFixedWidth(kSettingsWindowSize.width());
    // heightForWidth gives -1 when the layout has no height-for-width, so sizeHint is used
    // instead. The result is never shorter than the 720 of the window size.
    const int height = view->form()->heightForWidth(kSettingsWindowSize.width());
    view->setPreferredSize({kSettingsWindowSize.width(),
                            std::max(kSettingsWindowSize.height(),
                                     height > 0 ? height : view->form()->sizeHint().height())});
    return view;
}

QWidget* renderSettingsAbout(RenderContext&)
{
    auto* box = new QWidget;
    paintBackground(box);
    box->setStyleSheet(settingsStyleSheet(currentPalette()));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 20, 20, 20);
    SettingsSections sections;
    sections.placeholders = true;
    QWidget* about = makeAboutSection(sections, box);
    column->addWidget(about);
    column->addStretch(1);
    // The shortest licence text shows what an opened item looks like.
    QString shortest;
    // -1 means nothing has been seen yet, so the first item is always taken. Later items replace
    // it only when strictly shorter, so ties keep the earlier one.
    qsizetype length = -1;
    for (const auto& group : loadedLicenseGroups())
        for (const auto& item : group.items)
            if (length < 0 || item.text.size() < length) {
                length = item.text.size();
                shortest = item.name;
            }
    // findChild can return null, in which case nothing is expanded.
    if (auto* list = about->findChild<OpenSourceSection*>())
        list->expand(shortest);
    box->setFixedWidth(kSettingsWindowSize.width());
    box->resize(kSettingsWindowSize.width(), std::max(kSettingsWindowSize.height(), box->sizeHint().height()));
    return box;
}

} // namespace halyard
