/*
 * Three checks run on each sample (silence, speech at the mic, disk room) and one on each link
 * report; each keeps a flag that goes up once and comes down by its own rule. A flag that goes up
 * takes the next number from one shared counter, and standingNotice() shows the raised flag with
 * the highest number. The on-air state is shared too: update() stores it last, link reports are
 * judged by it, and going off air empties the report window. All times come from the caller.
 */
#include "console/listener_watch.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

Q_LOGGING_CATEGORY(lcWatchAudio, "korvel.audio")
Q_LOGGING_CATEGORY(lcWatchLink, "korvel.publish")

using namespace std::chrono_literals;

// A voice into a mic stands well above a quiet room; its peaks fall back between words.
constexpr double kVoiceDb = -42;
// Used twice in speaking(): as the least spread between loudest and quietest, and as the depth of
// a dip below the loudest.
constexpr double kSyllableDipDb = 12;
// Must stay above the 1 s span that speaking() asks for, or no window would ever be long enough to
// judge.
constexpr auto kMicWindow = 1500ms;
// Breaths and sentence ends leave speech going; a longer pause ends it.
constexpr auto kSpeechGap = 900ms;
// The blink stays a moment after the voice stops, so a pause does not flicker it.
constexpr auto kSpeechHold = 2s;
// Lost packets come and go in bursts: the warning goes once the loss is clearly lower.
constexpr double kLossClear = 0.02;
constexpr int kReportsToJudge = 3;

double seconds(ListenerWatch::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

// Whole units, rounded down: 5400 s gives "1 h left" and 3599 s gives "59 min left". A negative
// time counts as zero, and anything under two minutes reads "1 min left".
QString ListenerWatch::leftText(std::chrono::seconds left)
{
    const qint64 s = std::max<qint64>(0, left.count());
    // Beyond four days the figure tells nothing more, and would crowd the REC pad.
    if (s >= 100 * 3600)
        return QStringLiteral("99+ h left");
    if (s >= 3600)
        return QStringLiteral("%1 h left").arg(s / 3600);
    return QStringLiteral("%1 min left").arg(std::max<qint64>(1, s / 60));
}

void ListenerWatch::update(const WatchSample &sample, Clock::time_point now)
{
    watchSilence(sample, now);
    watchSpeech(sample, now);
    watchRoom(sample);
    // m_onAir still holds the previous sample's state here, so this catches only the step from on
    // air to off; storing the new state first would hide it.
    if (!sample.onAir && m_onAir)
        forgetLink();
    m_onAir = sample.onAir;
}

void ListenerWatch::watchSilence(const WatchSample &sample, Clock::time_point now)
{
    // Off air counts as not quiet, so going off air ends a silence, and the 15 s start from
    // nothing at the next broadcast.
    const bool quiet = sample.onAir && sample.programDb < kSilenceDb;
    if (!quiet) {
        if (m_silentSince && m_silenceWarned)
            qCInfo(lcWatchAudio, "Silence on air ended after %.1f s.", seconds(now - *m_silentSince));
        m_silentSince.reset();
        m_silenceWarned = false;
        return;
    }
    if (!m_silentSince)
        m_silentSince = now;
    // The flag lets one silence log and take an order number once, not again with each later
    // sample.
    if (!m_silenceWarned && now - *m_silentSince >= kSilenceLimit) {
        m_silenceWarned = true;
        m_silenceOrder = ++m_orders;
        qCWarning(lcWatchAudio, "Nothing has reached listeners for %.1f s.", seconds(now - *m_silentSince));
    }
}

bool ListenerWatch::speaking() const
{
    // A shorter stretch cannot show two syllables reliably, so a fresh or just cleared window says
    // no.
    if (m_micLevels.size() < 2 || m_micLevels.back().at - m_micLevels.front().at < 1s)
        return false;
    double loudest = -200, quietest = 0;
    for (const MicLevel &level : m_micLevels) {
        loudest = std::max(loudest, level.db);
        quietest = std::min(quietest, level.db);
    }
    // A steady hum fails here: at -30 dB it is loud enough, but its peaks do not spread by 12 dB.
    if (loudest < kVoiceDb || loudest - quietest < kSyllableDipDb)
        return false;
    // Syllables: the peak climbs back from a dip more than once; a cough or a door does not.
    int onsets = 0;
    // Two thresholds keep a wavering level from counting twice. With the loudest at -20, a dip is
    // below -32 and a return above -26: the levels -22, -40, -24, -45, -21 give two onsets, while
    // anything between -32 and -26 changes nothing.
    bool low = false;
    for (const MicLevel &level : m_micLevels) {
        if (level.db < loudest - kSyllableDipDb)
            low = true;
        else if (low && level.db > loudest - kSyllableDipDb / 2) {
            low = false;
            ++onsets;
        }
    }
    return onsets >= 2;
}

void ListenerWatch::watchSpeech(const WatchSample &sample, Clock::time_point now)
{
    // A time earlier than the last one would break the window's order, on which both the trimming
    // and the span in speaking() rest.
    if (!m_micLevels.empty() && now < m_micLevels.back().at)
        m_micLevels.clear();
    m_micLevels.push_back({now, sample.micPreDb});
    // The level just added has age zero, so the loop stops before the deque is empty.
    while (now - m_micLevels.front().at > kMicWindow)
        m_micLevels.pop_front();

    const bool voice = !sample.micMusic && speaking();
    if (voice) {
        if (!m_speakingSince || !m_lastSpeaking || now - *m_lastSpeaking > kSpeechGap) {
            // The voice began with the window's first word, not when the window was sure of it.
            const auto first = std::find_if(m_micLevels.begin(), m_micLevels.end(),
                                            [](const MicLevel &level) { return level.db >= kVoiceDb; });
            // Example: the first loud level came at 10.0 s and the window was sure at 11.0 s.
            // Speech counts from 10.0 s, so the warning is due just after 13.0 s.
            m_speakingSince = first != m_micLevels.end() ? first->at : now;
        }
        m_lastSpeaking = now;
    } else if (sample.micMusic || (m_lastSpeaking && now - *m_lastSpeaking > kSpeechGap)) {
        // m_lastSpeaking stays as it is, since the hold below still measures from it.
        m_speakingSince.reset();
    }

    // Muting the mic under a track is what operators do; the room then hears the track.
    const bool watched = sample.onAir && sample.micSilenced && !sample.trackPlaying && !sample.micMusic;
    // The speech times above are kept up even when nothing is watched, so muting the mic in the
    // middle of a long sentence can warn with that same sample.
    if (!watched) {
        m_speechWarned = false;
        return;
    }
    if (!m_speechWarned && m_speakingSince && now - *m_speakingSince > kSpeechLimit) {
        m_speechWarned = true;
        m_speechOrder = ++m_orders;
        qCWarning(lcWatchAudio, "Someone has spoken into the muted mic for %.1f s.", seconds(now - *m_speakingSince));
    } else if (m_speechWarned && (!m_lastSpeaking || now - *m_lastSpeaking > kSpeechHold)) {
        m_speechWarned = false;
        qCInfo(lcWatchAudio, "The voice at the muted mic stopped.");
    }
}

void ListenerWatch::watchRoom(const WatchSample &sample)
{
    // Without a positive rate there is no time to work out; this also keeps the division below
    // from dividing by zero.
    if (!sample.recordingFreeBytes || sample.recordingBytesPerSecond <= 0) {
        m_recordingLeft.reset();
        m_roomWarned = false;
        return;
    }
    // Example: 1,800,000,000 bytes free at 1,000,000 a second leave 1800 s, exactly the limit,
    // which already counts as low.
    m_recordingLeft = std::chrono::seconds(qint64(double(*sample.recordingFreeBytes) / sample.recordingBytesPerSecond));
    const bool low = *m_recordingLeft <= kRecordingRoomLimit;
    if (low && !m_roomWarned) {
        m_roomOrder = ++m_orders;
        qCWarning(lcWatchAudio, "The recording's disk has room for %lld s more.", qint64(m_recordingLeft->count()));
    }
    m_roomWarned = low;
}

void ListenerWatch::addLinkReport(const LinkReport &report, Clock::time_point now)
{
    // Reports are kept off air as well, so linkSummary() has figures; only the warning below needs
    // the on-air state.
    m_reports.push_back({now, report});
    while (now - m_reports.front().at > kLossWindow)
        m_reports.pop_front();
    const auto share = lossShare();
    if (!m_onAir || !share || m_reports.size() < kReportsToJudge)
        return;
    // Between 2 % and 3 % the flag stays as it was. Reports of 1, 5 and 6 % average 4 % and raise
    // it; a later average of 2.5 % leaves it up.
    if (!m_losing && *share > kLossLimit) {
        m_losing = true;
        m_lossOrder = ++m_orders;
        qCWarning(lcWatchLink, "The link lost %.1f %% of the audio over the last %d s (jitter %.0f ms, round trip %.0f ms).",
                  *share * 100, int(kLossWindow.count()), report.jitterMs, report.roundTripMs);
    } else if (m_losing && *share < kLossClear) {
        m_losing = false;
        qCInfo(lcWatchLink, "The link no longer loses audio (%.1f %%).", *share * 100);
    }
}

void ListenerWatch::forgetLink()
{
    m_reports.clear();
    m_losing = false;
}

// A plain mean in which each report weighs the same. Old reports leave only when a new one
// arrives, so the last figure stands while none come.
std::optional<double> ListenerWatch::lossShare() const
{
    if (m_reports.empty())
        return std::nullopt;
    double sum = 0;
    for (const Report &r : m_reports)
        sum += std::clamp(r.link.fractionLost, 0.0, 1.0);
    return sum / double(m_reports.size());
}

QString ListenerWatch::linkSummary() const
{
    const auto share = lossShare();
    if (!share)
        return {};
    // The wording follows the flag, not the rounded figure: a share of 2.6 % can read "good"
    // beside "3 % lost". The round trip is the latest report's, not a mean.
    return QStringLiteral("Link %1: %2 % lost, %3 ms")
        .arg(m_losing ? QStringLiteral("losing audio") : QStringLiteral("good"))
        .arg(std::lround(*share * 100))
        .arg(std::lround(m_reports.back().link.roundTripMs));
}

std::optional<QString> ListenerWatch::standingNotice() const
{
    // Order numbers start at 1, so zero lies below every raised warning. If silence took 1 and
    // loss took 2, loss is shown; once it clears, silence comes back.
    int newest = 0;
    std::optional<QString> text;
    const auto consider = [&](bool up, int order, const QString &notice) {
        if (up && order > newest) {
            newest = order;
            text = notice;
        }
    };
    consider(silent(), m_silenceOrder, silenceNotice);
    consider(mutedSpeech(), m_speechOrder, mutedSpeechNotice);
    consider(losing(), m_lossOrder, lossNotice);
    consider(recordingLow(), m_roomOrder, recordingRoomNotice);
    return text;
}

} // namespace korvel
