#pragma once

#include "engine/studio_mixer.h"

#include <QList>

namespace korvel::test {

// Keeps every report an engine makes, for reading back by kind.
struct MixerRecorder {
    QList<EngineReport> messages;

    StudioMixer::Report report()
    {
        return [this](const EngineReport &message) { messages.append(message); };
    }
    template <typename Kind>
    QList<Kind> of() const
    {
        QList<Kind> found;
        for (const EngineReport &m : messages)
            if (const auto *kind = std::get_if<Kind>(&m))
                found.append(*kind);
        return found;
    }
    // The track list of the latest tracks report; empty when there was none.
    std::vector<reports::Track> lastTracks() const
    {
        const QList<reports::Tracks> shown = of<reports::Tracks>();
        return shown.isEmpty() ? std::vector<reports::Track>{} : shown.last().tracks;
    }
};

} // namespace korvel::test
