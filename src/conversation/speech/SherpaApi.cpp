/*
 * Opens the sherpa-onnx C library at run time and looks up each entry point into an Api table. It
 * then compares the library's reported version with kPinnedVersion, because the struct layouts it
 * passes are declared by hand. Any failure leaves a one-line reason in error and returns false.
 */
#include "SherpaApi.h"

#include <dlfcn.h>

#include <cstring>

namespace halyard::speech::sherpa {

namespace {

// This casts the dlsym result to the function-pointer type. On a null result it records which
// symbol was missing.
template <typename Fn>
bool bind(void* lib, const char* name, Fn* fn, QString* error)
{
    *fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (!*fn)
        *error = QStringLiteral("the speech library lacks %1").arg(QLatin1String(name));
    return *fn != nullptr;
}

} // namespace

bool load(const QString& path, Api* api, QString* error)
{
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // at a later call. RTLD_LOCAL keeps the library's symbols out of the global namespace. The
    // handle is never closed, so the bound pointers stay valid.
    void* lib = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *error = QStringLiteral("cannot load the speech library: %1").arg(QString::fromLocal8Bit(dlerror()));
        return false;
    }
    // && stops at the first symbol that is missing, so the reason names that one, and the Api
    // fields after it are left unassigned.
    const bool ok = bind(lib, "SherpaOnnxGetVersionStr", &api->version, error)
        && bind(lib, "SherpaOnnxCreateOfflineRecognizer", &api->createRecognizer, error)
        && bind(lib, "SherpaOnnxDestroyOfflineRecognizer", &api->destroyRecognizer, error)
        && bind(lib, "SherpaOnnxCreateOfflineStream", &api->createStream, error)
        && bind(lib, "SherpaOnnxDestroyOfflineStream", &api->destroyStream, error)
        && bind(lib, "SherpaOnnxAcceptWaveformOffline", &api->acceptWaveform, error)
        && bind(lib, "SherpaOnnxDecodeOfflineStream", &api->decode, error)
        && bind(lib, "SherpaOnnxGetOfflineStreamResult", &api->result, error)
        && bind(lib, "SherpaOnnxDestroyOfflineRecognizerResult", &api->destroyResult, error)
        && bind(lib, "SherpaOnnxCreateVoiceActivityDetector", &api->createVad, error)
        && bind(lib, "SherpaOnnxDestroyVoiceActivityDetector", &api->destroyVad, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", &api->vadAccept, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorEmpty", &api->vadEmpty, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorDetected", &api->vadDetected, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorPop", &api->vadPop, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorFront", &api->vadFront, error)
        && bind(lib, "SherpaOnnxDestroySpeechSegment", &api->destroySegment, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorReset", &api->vadReset, error)
        && bind(lib, "SherpaOnnxVoiceActivityDetectorFlush", &api->vadFlush, error);
    if (!ok)
        return false;
    // The layouts above are those of one release; another could misread them.
    if (std::strcmp(api->version(), kPinnedVersion) != 0) {
        *error = QStringLiteral("the speech library is %1, not the %2 Halyard was built for")
                     .arg(QLatin1String(api->version()), QLatin1String(kPinnedVersion));
        return false;
    }
    return true;
}

} // namespace halyard::speech::sherpa
