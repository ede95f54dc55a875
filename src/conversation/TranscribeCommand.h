#pragma once

#include <QString>

namespace halyard {

// `halyard --transcribe FILE.wav`: the file through the speech helper, its
// text on stdout; a one-line error on stderr and a non-zero exit otherwise.
int runTranscribe(const QString& path);

} // namespace halyard
