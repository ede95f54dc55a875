#pragma once

// The few parts of the sherpa-onnx C library (1.13.4, as fetched by
// scripts/fetch-speech-model) that the speech helper uses, declared here and
// bound with dlopen, so nothing of the library is needed to build.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace halyard::speech::sherpa {

// Layouts as in 1.13.4. The recogniser's configuration is declared up to the
// Moonshine model; everything after it stays zero, which the library reads as
// its defaults (greedy search, no language model, no hot words).
struct FeatureConfig {
    int32_t sampleRate;
    int32_t featureDim;
};

struct ModelConfigHead {
    const char* transducer[3];
    const char* paraformer;
    const char* nemoCtc;
    struct {
        const char* encoder;
        const char* decoder;
        const char* language;
        const char* task;
        int32_t tailPaddings;
        int32_t tokenTimestamps;
        int32_t segmentTimestamps;
    } whisper;
    const char* tdnn;
    const char* tokens;
    int32_t numThreads;
    int32_t debug;
    const char* provider;
    const char* modelType;
    const char* modelingUnit;
    const char* bpeVocab;
    const char* telespeechCtc;
    struct {
        const char* model;
        const char* language;
        int32_t useItn;
    } senseVoice;
    struct {
        const char* preprocessor;
        const char* encoder;
        const char* uncachedDecoder;
        const char* cachedDecoder;
        const char* mergedDecoder;
    } moonshine;
};

struct RecognizerConfig {
    FeatureConfig feat;
    ModelConfigHead model;
    // The rest of the model and recogniser configuration (about 450 bytes in
    // 1.13.4), left zero.
    unsigned char tail[2048];
};

static_assert(offsetof(ModelConfigHead, tokens) == 96);
static_assert(offsetof(ModelConfigHead, moonshine) == 176);

struct SileroVadConfig {
    const char* model;
    float threshold;
    float minSilence;
    float minSpeech;
    int32_t windowSize;
    float maxSpeech;
};

struct VadConfig {
    SileroVadConfig silero;
    int32_t sampleRate;
    int32_t numThreads;
    const char* provider;
    int32_t debug;
    unsigned char tenVad[32]; // unused, zero
};

struct RecognizerResult {
    const char* text; // the rest of the record is not read
};

struct SpeechSegment {
    int32_t start;
    float* samples;
    int32_t n;
};

struct Recognizer;
struct Stream;
struct Vad;

// Entry points, bound by load().
struct Api {
    const char* (*version)();
    const Recognizer* (*createRecognizer)(const RecognizerConfig*);
    void (*destroyRecognizer)(const Recognizer*);
    const Stream* (*createStream)(const Recognizer*);
    void (*destroyStream)(const Stream*);
    void (*acceptWaveform)(const Stream*, int32_t sampleRate, const float* samples, int32_t n);
    void (*decode)(const Recognizer*, const Stream*);
    const RecognizerResult* (*result)(const Stream*);
    void (*destroyResult)(const RecognizerResult*);

    const Vad* (*createVad)(const VadConfig*, float bufferSeconds);
    void (*destroyVad)(const Vad*);
    void (*vadAccept)(const Vad*, const float* samples, int32_t n);
    int32_t (*vadEmpty)(const Vad*);
    int32_t (*vadDetected)(const Vad*);
    void (*vadPop)(const Vad*);
    const SpeechSegment* (*vadFront)(const Vad*);
    void (*destroySegment)(const SpeechSegment*);
    void (*vadReset)(const Vad*);
    void (*vadFlush)(const Vad*);
};

inline constexpr const char* kPinnedVersion = "1.13.4";

// Binds the library at `path`; on failure returns false with a one-line reason.
// The library stays loaded for the life of the process.
bool load(const QString& path, Api* api, QString* error);

} // namespace halyard::speech::sherpa
