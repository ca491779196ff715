#pragma once

#include "platform/preferences.h"
#include "services/mixer_bridge.h"

namespace korvel::test {

// The program as the desk alone sets it: the voice's filters, the automatic level and the
// limiter off. Tests start there; the tests of those stages switch them on.
inline void plainSound(Preferences &preferences)
{
    for (const QString &key : {MixerBridge::lowCutKey, MixerBridge::humKey, MixerBridge::noiseKey, MixerBridge::levelKey,
                               MixerBridge::limiterKey, MixerBridge::autoLevelKey})
        preferences.setText(key, QStringLiteral("off"));
}

} // namespace korvel::test
