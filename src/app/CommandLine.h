#pragma once

#include "RenderCommand.h"

#include <QString>
#include <QStringList>

namespace halyard {

// What `halyard ARGS` asks for. Parsed before any application object exists,
// so help, version and mistakes never reach the display or the settings.
struct CommandLine {
    enum class Action { Run, Render, Help, Version, Transcribe, Fail };
    Action action = Action::Run;
    RenderRequest render; // Render
    QString transcribe;   // Transcribe: the WAVE file
    QString error;        // Fail: one line, without the program's name
};

// args: the whole command line, program name first.
CommandLine parseCommandLine(const QStringList& args);

// --help: every option and every view --render can draw.
QString helpText();
QString versionText();

// Whether the desktop app can reach a display: the platform Qt will use has
// what it needs in the environment. Unreachable servers show up later.
bool displayConfigured();

inline const QString kNoDisplay = QStringLiteral("no display; set DISPLAY or use --render");

} // namespace halyard
