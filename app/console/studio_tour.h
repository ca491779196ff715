#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace korvel {

enum class StudioWorkspace { live, advance };

// The controls a tour step can point at.
enum class StudioTourAnchor {
    none,
    liveAdvance,
    broadcast,
    mic,
    playlist,
    master,
    library,
    scripture,
    songs,
    gallery,
    tourButton,
};

// Where the step's card sits relative to its control.
enum class StudioTourPlacement { center, below, above, left, right };

struct StudioTourStep {
    QString title;
    QString body;
    QString icon; // a rounded icon's name
    StudioWorkspace workspace;
    StudioTourAnchor anchor;
    StudioTourPlacement placement;
};

// The guided tour that introduces every control, in the order it is shown.
const QList<StudioTourStep> &studioTourSteps();

namespace StudioTourTargets {
// The objectName the console gives the control a step points at.
std::optional<QString> of(StudioTourAnchor anchor);
} // namespace StudioTourTargets

} // namespace korvel
