#include "AppDelegate.h"
#include "RenderCommand.h"
#include "UserDefaults.h"
#include "conversation/TranscribeCommand.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--transcribe") == 0) {
        QCoreApplication app(argc, argv);
        return halyard::runTranscribe(QString::fromLocal8Bit(argv[2]));
    }

    const bool render = halyard::isRenderInvocation(argc, argv);

    // Panels place themselves, which Wayland forbids: run through XWayland
    // unless the user picked a platform.
    if (!render && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    // Rendering never touches the user's display or settings.
    std::unique_ptr<QTemporaryDir> renderConfig;
    if (render) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        renderConfig = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", renderConfig->path().toUtf8());
    }

    QApplication app(argc, argv);
    halyard::defaults::install();
    QApplication::setQuitOnLastWindowClosed(false);

    if (render)
        return halyard::runRenderCommand(app.arguments().mid(1));

    halyard::AppDelegate delegate;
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
    return app.exec();
}
