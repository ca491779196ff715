/*
 * Turns a publish state into its enumerator's name as text.
 */
#pragma once

#include "broadcast/mixer_bridge.h"

namespace korvel::test {

inline QString publishName(MixerPublishState state)
{
    // Without a default case, compilers can warn about an unhandled state; values outside the list
    // give an empty string.
    switch (state) {
    case MixerPublishState::idle: return QStringLiteral("idle");
    case MixerPublishState::connecting: return QStringLiteral("connecting");
    case MixerPublishState::connected: return QStringLiteral("connected");
    case MixerPublishState::reconnecting: return QStringLiteral("reconnecting");
    case MixerPublishState::failed: return QStringLiteral("failed");
    }
    return {};
}

} // namespace korvel::test
