#pragma once

#include "platform/platform_error.h"

namespace korvel {

// What went wrong in the engine: callers decide on this, never on a failure's words.
enum class EngineFailure {
    stopped,     // a later go-live or stop took over
    notArmed,    // no microphone to publish
    unreachable, // the ingest gave no HTTP answer at all: try again once it can be reached
    refused,     // the ingest refused the address (4xx): the service may hand out another
    ingest,      // the ingest failed otherwise (5xx, an answer that is no session description)
    noAudio,     // answered, but no receiver report ever said our audio arrives
    publish,     // the WebRTC side could not make or take a session description
    timedOut,    // the publication did not finish within its limit
    capture,     // the microphone or its device
    gstreamer,   // a media element is missing or would not start
    record,      // the program recording
    download,    // a track's download
    storage,     // the track cache on disk
    queue,       // a track could not be loaded or was replaced while it loaded
    play,        // a track could not play
};

// An engine failure: its kind, and the operator's text as its message. The code is the
// kind's name, so the platform error's readers see what they always saw.
class EngineError : public PlatformError
{
public:
    EngineError(EngineFailure kind, QString message, QString details = {}, int status = 0)
        : PlatformError(codeOf(kind), std::move(message), std::move(details))
        , kind(kind)
        , status(status)
    {
    }
    const EngineFailure kind;
    const int status; // the ingest's HTTP status, when it gave one

    static QString codeOf(EngineFailure kind);
};

} // namespace korvel
