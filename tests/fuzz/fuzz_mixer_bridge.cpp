// Host messages from the engine, one per line, applied in order to a fresh bridge.
// A malformed message must be dropped; the levels the meters draw stay within 0..1.
#include "services/mixer_bridge.h"
#include "platform/preferences.h"

#include "tests/fuzz/fuzz_check.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace korvel;

namespace {

Preferences *g_preferences = nullptr;

bool isLevel(double value)
{
    return value >= 0.0 && value <= 1.0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The operator's own preferences stay untouched.
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    g_preferences = new Preferences;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MixerBridge bridge(*g_preferences);
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &line : input.split('\n')) {
        bridge._onHostMessage(line);
        FUZZ_CHECK(isLevel(bridge.masterLevel));
        FUZZ_CHECK(isLevel(bridge.micLevel));
        FUZZ_CHECK(isLevel(bridge.playlistLevel));
        FUZZ_CHECK(isLevel(bridge.masterPeak));
        FUZZ_CHECK(isLevel(bridge.micPreLevel));
        FUZZ_CHECK(isLevel(bridge.playlistPreLevel));
    }
    return 0;
}
