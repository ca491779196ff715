#pragma once

#include "engine/studio_mixer.h"

#include <QList>

namespace korvel::test {

// Keeps every host message an engine reports, for reading back by type.
struct MixerRecorder {
    QList<Json> messages;

    StudioMixer::Report report()
    {
        return [this](const Json &message) { messages.append(message); };
    }
    QList<Json> ofType(const char *type) const
    {
        QList<Json> found;
        for (const Json &m : messages)
            if (m.value("type", "") == type)
                found.append(m);
        return found;
    }
    // The track list of the latest "tracks" message; empty when there was none.
    Json lastTracks() const
    {
        const QList<Json> reports = ofType("tracks");
        return reports.isEmpty() ? Json::array() : reports.last()["tracks"];
    }
};

} // namespace korvel::test
