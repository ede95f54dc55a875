// Global keys: the double-tap machine per event, and on a real X server
// (DISPLAY, e.g. under bench/x-session.sh or xvfb-run) the time from a
// double tap of Alt typed through XTEST to the trigger, and a grab with all
// its lock variants.

#include "QtBenchmarkMain.h"
#include "keys/DoubleOptionTap.h"
#include "keys/Hotkeys.h"
#include "platform/GlobalKeys.h"

#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <dlfcn.h>

using namespace halyard;

namespace {

void BM_DoubleTapEvents(benchmark::State& state)
{
    DoubleOptionTap tap;
    int fired = 0;
    tap.onTrigger = [&] { ++fired; };
    double t = 1;
    for (auto _ : state) {
        for (auto type : {RawInput::Type::press, RawInput::Type::release, RawInput::Type::press,
                          RawInput::Type::release}) {
            tap.handle(RawInput{type, RawInput::Key::alt, 64, false, t});
            t += 0.05;
        }
        t += 1;
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_DoubleTapEvents);

// XTEST by hand, so the benchmark needs no -dev package beyond X11.
using FakeKey = int (*)(Display*, unsigned, int, unsigned long);

FakeKey fakeKey()
{
    static void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    return lib ? reinterpret_cast<FakeKey>(dlsym(lib, "XTestFakeKeyEvent")) : nullptr;
}

void BM_X11DoubleTapToTrigger(benchmark::State& state)
{
    auto keys = platform::GlobalKeys::create();
    FakeKey fake = fakeKey();
    Display* typist = XOpenDisplay(nullptr);
    if (!keys || !fake || !typist) {
        state.SkipWithError("needs DISPLAY and libXtst");
        if (typist)
            XCloseDisplay(typist);
        return;
    }
    Hotkeys hk(keys.get());
    bool fired = false;
    hk.tap().onTrigger = [&] { fired = true; };
    hk.startTap();
    QCoreApplication::processEvents();
    const unsigned alt = XKeysymToKeycode(typist, XK_Alt_L);
    for (auto _ : state) {
        fired = false;
        QElapsedTimer clock;
        clock.start();
        for (int press : {1, 0, 1, 0})
            fake(typist, alt, press, 0);
        XFlush(typist);
        while (!fired && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!fired) {
            state.SkipWithError("no trigger within 2 s");
            break;
        }
        // Far enough apart that two rounds never pair.
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < 450)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    XCloseDisplay(typist);
}
BENCHMARK(BM_X11DoubleTapToTrigger)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_X11GrabAndRelease(benchmark::State& state)
{
    auto keys = platform::GlobalKeys::create();
    if (!keys) {
        state.SkipWithError("needs DISPLAY");
        return;
    }
    for (auto _ : state) {
        const auto error = keys->grab(hotkey::kTalk, hotkey::combo(hotkey::kTalk));
        if (error) {
            state.SkipWithError(qPrintable(*error));
            break;
        }
        keys->ungrab(hotkey::kTalk);
    }
}
BENCHMARK(BM_X11GrabAndRelease)->Unit(benchmark::kMicrosecond);

} // namespace

HALYARD_QT_BENCHMARK_MAIN();
