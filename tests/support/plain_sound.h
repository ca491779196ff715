#pragma once

#include "broadcast/mixer_bridge.h"
#include "platform/preferences.h"

#include <QStringList>

namespace korvel::test {

inline const QStringList &soundStageKeys()
{
    static const QStringList keys{MixerBridge::lowCutKey, MixerBridge::humKey,     MixerBridge::noiseKey,
                                  MixerBridge::levelKey,  MixerBridge::limiterKey, MixerBridge::autoLevelKey};
    return keys;
}

// Every sound stage on (the automatic level too, and hum removal for both mains families),
// or every one off.
inline void soundStages(Preferences &preferences, bool on)
{
    for (const QString &key : soundStageKeys())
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

// The stages as the console ships them, before the operator changes any.
inline void shippedSound(Preferences &preferences)
{
    for (const QString &key : soundStageKeys())
        preferences.remove(key);
}

} // namespace korvel::test
