#pragma once

#include "engine/link_stats.h"

#include <QString>

#include <chrono>
#include <deque>
#include <optional>

namespace korvel {

// What the console knows at one moment about what listeners hear.
struct WatchSample {
    bool onAir = false;
    double programDb = -120; // the program's peak after the master fader
    bool micSilenced = false; // muted, or its fader at −∞
    double micPreDb = -120;   // the mic's peak before its fader and mute
    bool micMusic = false;    // the voice chain hears music
    bool trackPlaying = false;
    // While recording: the free room on its disk and how fast the file grows.
    std::optional<qint64> recordingFreeBytes;
    double recordingBytesPerSecond = 0;
};

// Tells when what listeners hear has gone wrong in a way the operator can fix: the program
// silent, someone speaking into a muted mic, a link losing packets, a recording disk
// filling up. Fed samples and reports with the time they were taken, so tests run the
// clock instead of waiting; it keeps no time of its own.
class ListenerWatch
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kSilenceDb = -50;
    static constexpr std::chrono::seconds kSilenceLimit{15};
    static constexpr std::chrono::seconds kSpeechLimit{3};
    static constexpr std::chrono::seconds kLossWindow{10};
    static constexpr double kLossLimit = 0.03;
    static constexpr std::chrono::minutes kRecordingRoomLimit{30};

    static inline const QString silenceNotice =
        QStringLiteral("Nothing is reaching listeners — check the mic and the faders.");
    static inline const QString mutedSpeechNotice =
        QStringLiteral("The mic is muted — someone is speaking. Press M to open it.");
    static inline const QString lossNotice =
        QStringLiteral("Listeners may hear gaps: the connection is losing audio.");
    static inline const QString recordingRoomNotice =
        QStringLiteral("The recording's disk has room for less than 30 minutes more — make room or stop recording.");

    void update(const WatchSample &sample, Clock::time_point now);
    void addLinkReport(const LinkReport &report, Clock::time_point now);
    // Off air the link's figures start again with the next publication.
    void forgetLink();

    bool silent() const { return m_silentSince && m_silenceWarned; }
    bool mutedSpeech() const { return m_speechWarned; }
    bool losing() const { return m_losing; }
    bool recordingLow() const { return m_roomWarned; }
    // Something listeners hear, or no longer hear, needs the operator.
    bool onAirWarning() const { return silent() || mutedSpeech() || losing(); }

    // The share of packets lost over the last 10 s (0..1); none before a report.
    std::optional<double> lossShare() const;
    // "Link good: 0 % lost, 38 ms"; empty before the first report.
    QString linkSummary() const;
    // How long the recording's disk holds out at its rate; none when unknown.
    std::optional<std::chrono::seconds> recordingLeft() const { return m_recordingLeft; }
    // "9 h left", "25 min left".
    static QString leftText(std::chrono::seconds left);

    // The notice of the newest warning still up; none when nothing is.
    std::optional<QString> standingNotice() const;

private:
    void watchSilence(const WatchSample &sample, Clock::time_point now);
    void watchSpeech(const WatchSample &sample, Clock::time_point now);
    void watchRoom(const WatchSample &sample);
    bool speaking() const;

    std::optional<Clock::time_point> m_silentSince;
    bool m_silenceWarned = false;

    struct MicLevel {
        Clock::time_point at;
        double db;
    };
    std::deque<MicLevel> m_micLevels; // the last second and a half, before the mute
    std::optional<Clock::time_point> m_speakingSince;
    std::optional<Clock::time_point> m_lastSpeaking;
    bool m_speechWarned = false;

    struct Report {
        Clock::time_point at;
        LinkReport link;
    };
    std::deque<Report> m_reports;
    bool m_losing = false;

    bool m_onAir = false;
    std::optional<std::chrono::seconds> m_recordingLeft;
    bool m_roomWarned = false;
    // Which warnings came in what order, for the one notice shown.
    int m_silenceOrder = 0, m_speechOrder = 0, m_lossOrder = 0, m_roomOrder = 0, m_orders = 0;
};

} // namespace korvel
