/*
 * Turns a failure kind into the text code that EngineError's constructor hands to the platform
 * error as its code.
 */
#include "engine/engine_error.h"

namespace korvel {

QString EngineError::codeOf(EngineFailure kind)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a kind added without a code here.
    switch (kind) {
    case EngineFailure::stopped:
        return QStringLiteral("stopped");
    case EngineFailure::notArmed:
        return QStringLiteral("notArmed");
    case EngineFailure::unreachable:
        return QStringLiteral("unreachable");
    case EngineFailure::refused:
        return QStringLiteral("refused");
    case EngineFailure::ingest:
        return QStringLiteral("ingest");
    case EngineFailure::noAudio:
        return QStringLiteral("noAudio");
    case EngineFailure::publish:
        return QStringLiteral("publish");
    case EngineFailure::timedOut:
        return QStringLiteral("timedOut");
    case EngineFailure::capture:
        return QStringLiteral("capture");
    case EngineFailure::gstreamer:
        return QStringLiteral("gstreamer");
    case EngineFailure::record:
        return QStringLiteral("record");
    case EngineFailure::download:
        return QStringLiteral("download");
    case EngineFailure::storage:
        return QStringLiteral("storage");
    case EngineFailure::queue:
        return QStringLiteral("queue");
    case EngineFailure::play:
        return QStringLiteral("play");
    }
    // Reached when the value matches none of the cases, such as an integer cast to the enum.
    return QStringLiteral("engine");
}

} // namespace korvel
