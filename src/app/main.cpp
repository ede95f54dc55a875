/*
 * Parses the arguments, and answers help, version, errors and transcription without a GUI.
 * Otherwise it builds the QApplication while holding back Qt's start-up messages. A render run
 * goes offscreen with a throwaway config folder and ends after rendering. A normal run first
 * claims the single instance, handing its arguments to a running Halyard if there is one, then
 * launches the AppDelegate and runs the event loop.
 */
#include "AppDelegate.h"
#include "CommandLine.h"
#include "RenderCommand.h"
#include "SingleInstance.h"
#include "UserDefaults.h"
#include "conversation/TranscribeCommand.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Qt ends the process when its platform cannot reach the display, after
// several lines of its own. While the application object is made, its
// messages are held back: a display failure becomes our one line, anything
// else is passed on unchanged.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
// Points at openApplication's local list only while the application object is built, and is null
// otherwise.
QList<HeldMessage>* g_held = nullptr;
QtMessageHandler g_previous = nullptr;

void replayHeld()
{
    // std::exchange empties the list before replaying, so each message is passed on once. Each
    // goes to the previous handler with its category, or straight to stderr when there was none.
    for (const auto& m : std::exchange(*g_held, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        if (g_previous)
            g_previous(m.type, context, m.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(m.text));
    }
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Non-fatal messages are only stored; a fatal one decides whether the stored ones showed a
    // display failure.
    if (type != QtFatalMsg) {
        g_held->append({type, QByteArray(context.category ? context.category : ""), text});
        return;
    }
    bool display = false;
    for (const auto& m : *g_held)
        display = display || m.text.contains(QLatin1String("connect to display"));
    if (display) {
        const QString name = qEnvironmentVariable("DISPLAY");
        std::fprintf(stderr, "halyard: cannot open the display \"%s\"; set DISPLAY or use --render\n",
                     qPrintable(name));
        std::fflush(stderr);
        // _Exit ends the process at once with status 1, without exit handlers, so Qt's own fatal
        // handling never runs after the one line.
        std::_Exit(1);
    }
    // For any other fatal message, the held lines come out first, in order, then the fatal one
    // itself.
    replayHeld();
    if (g_previous)
        g_previous(type, context, text);
}

std::unique_ptr<QApplication> openApplication(int& argc, char** argv)
{
    QList<HeldMessage> held;
    g_held = &held;
    // The previous handler is restored and the held messages replayed right after construction, so
    // later messages take their usual path.
    g_previous = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previous);
    replayHeld();
    g_held = nullptr;
    return app;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const halyard::CommandLine command = halyard::parseCommandLine(args);
    switch (command.action) {
    case halyard::CommandLine::Action::Help:
        QTextStream(stdout) << halyard::helpText();
        return 0;
    case halyard::CommandLine::Action::Version:
        QTextStream(stdout) << halyard::versionText();
        return 0;
    case halyard::CommandLine::Action::Fail:
        QTextStream(stderr) << "halyard: " << command.error << "\n";
        return 2;
    case halyard::CommandLine::Action::Transcribe: {
        // Transcription needs no windows, so a core application suffices and no display is
        // checked.
        QCoreApplication app(argc, argv);
        return halyard::runTranscribe(command.transcribe);
    }
    case halyard::CommandLine::Action::Run:
    case halyard::CommandLine::Action::Render:
        break;
    }
    const bool render = command.action == halyard::CommandLine::Action::Render;

    // Panels place themselves, which Wayland forbids: run through XWayland
    // unless the user picked a platform.
    if (!render && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Checked before the application object exists, so a missing display gives this one line
    // instead of Qt's messages.
    if (!render && !halyard::displayConfigured()) {
        QTextStream(stderr) << "halyard: " << halyard::kNoDisplay << "\n";
        return 1;
    }

    // Rendering never touches the user's display or settings.
    std::unique_ptr<QTemporaryDir> renderConfig;
    if (render) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // renderConfig is declared before app, so the temporary folder is removed only after the
        // application object is destroyed.
        renderConfig = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", renderConfig->path().toUtf8());
    }

    const auto app = openApplication(argc, argv);
    halyard::defaults::install();
    QApplication::setQuitOnLastWindowClosed(false);

    if (render)
        return halyard::runRender(command.render);

    // A second start shows the running Halyard instead of a second bar.
    halyard::SingleInstance instance;
    // The program name is left out of the arguments handed to a running instance.
    switch (instance.claim(args.mid(1))) {
    case halyard::SingleInstance::Role::HandedOver:
        return 0;
    case halyard::SingleInstance::Role::Failed:
        QTextStream(stderr) << "halyard: " << instance.error() << "\n";
        return 1;
    case halyard::SingleInstance::Role::First:
        // Any positive integer turns the trace line on; an unset or non-numeric value reads as 0.
        if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
            QTextStream(stderr) << "halyard: listening for later starts\n";
        break;
    }

    halyard::AppDelegate delegate;
    QObject::connect(&instance, &halyard::SingleInstance::startedAgain, &delegate, &halyard::AppDelegate::startedAgain);
    // Only whether the variable is set matters, not its value.
    if (qEnvironmentVariableIsSet("HALYARD_PRINT_MENU")) {
        // For end-to-end runs: what the status menu showed, line by line.
        QObject::connect(&delegate, &halyard::AppDelegate::statusMenuBuilt, [](const QList<halyard::MenuEntry>& entries) {
            QTextStream out(stdout);
            out << "menu: begin\n";
            for (const auto& e : entries)
                out << "menu: " << (e.separator ? QStringLiteral("---") : e.text) << "\n";
            out << "menu: end\n";
            out.flush();
        });
    }
    delegate.launch();
    return app->exec();
}
