#pragma once

#include "platform/preferences.h"
#include "services/mixer_bridge.h"

namespace korvel::test {

// Every sound stage on (the automatic level too, and hum removal for both mains families),
// or every one off.
inline void soundStages(Preferences &preferences, bool on)
{
    for (const QString &key : {MixerBridge::lowCutKey, MixerBridge::humKey, MixerBridge::noiseKey, MixerBridge::levelKey,
                               MixerBridge::limiterKey, MixerBridge::autoLevelKey})
        preferences.setText(key, on ? QStringLiteral("on") : QStringLiteral("off"));
    if (on)
        preferences.setText(MixerBridge::humKey, QStringLiteral("both"));
}

// The program as the desk alone sets it: the voice's filters, the automatic level and the
// limiter off. Tests start there; the tests of those stages switch them on.
inline void plainSound(Preferences &preferences)
{
    soundStages(preferences, false);
}

} // namespace korvel::test
