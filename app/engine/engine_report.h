#pragma once

#include "engine/link_stats.h"
#include "engine/master_chain.h"

#include <QString>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace korvel {

// What the engine tells its owner, one type per kind of report, on the owner's thread. The
// owner reads the fields as they are; nothing is encoded or parsed on the way.
namespace reports {

struct Ready {};

struct Status {
    QString message;
};

// Peaks in dBFS (minus infinity in digital silence): after each strip's fader and mute,
// as on air, and before them.
struct Levels {
    double master = Loudness::kSilent;
    double mic = Loudness::kSilent;
    double playlist = Loudness::kSilent;
    double micPre = Loudness::kSilent;
    double playlistPre = Loudness::kSilent;
    bool micMusic = false; // the mic's voice filters step aside for music
    Loudness loudness;
};

struct Track {
    QString id;
    QString title;
    std::optional<qint64> assetId;
    bool ready = false;
    bool playing = false;
    double durationSeconds = 0;
};

struct Tracks {
    std::vector<Track> tracks; // in queue order
};

struct Device {
    QString deviceId;
    QString label;
};

struct Devices {
    std::vector<Device> inputs;
    std::optional<QString> selected;
};

struct Outputs {
    std::vector<Device> outputs;
    QString selected;
};

enum class PublishState { idle, connecting, connected, lost, failed };

struct Publish {
    PublishState state = PublishState::idle;
    QString message;
    // How long no audio reached the ingest before a reconnect came through.
    std::optional<std::chrono::milliseconds> outage;
};

enum class RecordingState { off, on, failed };

struct Recording {
    RecordingState state = RecordingState::off;
    QString path;
    double seconds = 0;
    QString message; // why it failed
};

enum class DropCause { late, capture, publish };

struct Dropout {
    std::chrono::milliseconds lost{0};
    DropCause cause = DropCause::late;
};

struct Error {
    QString message;
};

// The ingest's latest receiver report on our audio, about once a second while published.
using Link = LinkReport;

} // namespace reports

using EngineReport = std::variant<reports::Ready, reports::Status, reports::Levels, reports::Tracks, reports::Devices,
                                  reports::Outputs, reports::Publish, reports::Recording, reports::Dropout,
                                  reports::Error, reports::Link>;

} // namespace korvel
