/*
 * Samples the mixer and the recording while the console runs and tells the screen when a warning
 * begins, changes or ends. A timer and the mixer's signals all lead to sample(), which gathers
 * readings with take(), feeds them to m_watch and compares what the screen would show before and
 * after. Only a difference emits a signal or touches the notice, so frequent sampling does not
 * redraw the screen each time.
 */
#include "console/console_watch.h"

#include "console/console_controller.h"
#include "engine/program_recorder.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace korvel {

namespace {

using namespace std::chrono_literals;

// A fader this low is −∞ on the desk.
constexpr double kSilentGain = 1e-4;
// Ogg pages reach the disk in bursts: the file's size tells its rate only after a while.
constexpr qint64 kMeasuredAfterSeconds = 20;
// Held until its cause goes; the console's notice timer still needs a length.
constexpr auto kStanding = std::chrono::hours(24);

} // namespace

// Runs while the console is still being built, so it only keeps the reference and prepares the
// timer; sampling begins with start().
ConsoleWatch::ConsoleWatch(ConsoleController &console)
    : m_console(console)
{
    m_tick.setInterval(250ms);
    connect(&m_tick, &QTimer::timeout, this, &ConsoleWatch::sample);
}

// Unique connections let start() be called again without sampling twice for one signal. The timer
// keeps samples coming when the mixer sends nothing.
void ConsoleWatch::start()
{
    // The meters' readings, 20 a second, carry the mic's syllables.
    connect(&m_console.mixer, &MixerBridge::levelsChanged, this, &ConsoleWatch::sample, Qt::UniqueConnection);
    connect(&m_console.mixer, &MixerBridge::changed, this, &ConsoleWatch::sample, Qt::UniqueConnection);
    m_tick.start();
}

void ConsoleWatch::stop()
{
    m_tick.stop();
    disconnect(&m_console.mixer, &MixerBridge::levelsChanged, this, nullptr);
    disconnect(&m_console.mixer, &MixerBridge::changed, this, nullptr);
}

WatchSample watchSample(const MixerBridge &mixer, bool onAir)
{
    const DeskSettings &desk = mixer.desk();
    WatchSample s;
    s.onAir = onAir;
    s.programDb = meterDb(mixer.masterLevel);
    s.micSilenced = desk.micMuted || desk.micGain < kSilentGain;
    // Taken from the microphone's level before the fader, so that speech can be noticed while the
    // mic is muted or its fader is down.
    s.micPreDb = meterDb(mixer.micPreLevel);
    s.micMusic = mixer.micMusic;
    s.trackPlaying = !desk.playlistMuted && desk.playlistGain >= kSilentGain
                     && std::any_of(mixer.tracks.begin(), mixer.tracks.end(), [](const MixerTrack &t) { return t.playing; });
    return s;
}

WatchSample ConsoleWatch::take()
{
    const ConsoleController &c = m_console;
    const MixerBridge &mixer = c.mixer;
    WatchSample s = watchSample(mixer, c.onAir());
    if (mixer.recording && mixer.recordingPath && c.recordingSince()) {
        const QFileInfo file(*mixer.recordingPath);
        const auto now = clock();
        // Samples come many times a second; the disk is asked at most once a second while it gives
        // an answer.
        if (!m_freeBytes || now - m_askedDisk >= 1s) {
            m_askedDisk = now;
            const QStorageInfo disk(file.absolutePath());
            m_freeBytes = disk.isValid() ? std::optional(disk.bytesAvailable()) : std::nullopt;
        }
        s.recordingFreeBytes = m_freeBytes;
        const qint64 seconds = c.recordingSince()->secsTo(QDateTime::currentDateTime());
        const qint64 size = QFileInfo(file.absoluteFilePath()).size();
        // 480,000 bytes after 30 seconds give 16,000 bytes a second. Before 20 seconds, or with an
        // empty file, the recorder's bit rate divided by 8 stands in, which also rules out
        // dividing by zero.
        s.recordingBytesPerSecond = seconds >= kMeasuredAfterSeconds && size > 0 ? double(size) / double(seconds)
                                                                                 : ProgramRecorder::bitrate / 8.0;
    } else {
        // Forgotten between recordings, so the next one asks its own disk at once.
        m_freeBytes.reset();
    }
    return s;
}

void ConsoleWatch::sample()
{
    // The badge (amber, its tooltip) is the broadcast's; M's flash is the desk's, and REC's
    // room shows on both.
    const auto badge = [this] { return std::pair{m_watch.onAirWarning(), badgeTip()}; };
    // Must be read before update(), which changes what these answer.
    const auto before = std::tuple{badge(), m_watch.mutedSpeech(), recordingRoom()};
    const auto now = clock();
    m_watch.update(take(), now);
    // The counter lets each new link report be added once, however many samples fall between two
    // reports. It is noted only when a link is present.
    if (m_console.mixer.linkReports != m_linkReports && m_console.mixer.link) {
        m_linkReports = m_console.mixer.linkReports;
        m_watch.addLinkReport(*m_console.mixer.link, now);
    }

    const std::optional<QString> standing = m_watch.standingNotice();
    if (standing != m_shown) {
        // m_shown is updated before the console is called. A new standing notice simply replaces
        // the old; withdrawal is needed only when none is left.
        const std::optional<QString> was = std::exchange(m_shown, standing);
        if (standing)
            m_console.showNotice(*standing, kStanding);
        else if (was)
            m_console.withdrawNotice(*was);
    }
    // The room is compared as text, so a shrinking disk redraws only when the wording changes.
    if (badge() != std::get<0>(before) || recordingRoom() != std::get<2>(before))
        emit m_console.broadcastChanged();
    if (m_watch.mutedSpeech() != std::get<1>(before) || recordingRoom() != std::get<2>(before))
        emit m_console.deskChanged();
}

// One line for each condition that holds, with the link summary first; empty when there is nothing
// to tell.
QString ConsoleWatch::badgeTip() const
{
    QStringList lines;
    if (const QString link = m_watch.linkSummary(); !link.isEmpty())
        lines << link;
    if (m_watch.silent())
        lines << ListenerWatch::silenceNotice;
    if (m_watch.mutedSpeech())
        lines << ListenerWatch::mutedSpeechNotice;
    if (m_watch.losing())
        lines << ListenerWatch::lossNotice;
    return lines.join(QLatin1Char('\n'));
}

// Empty when there is no estimate of the time left.
QString ConsoleWatch::recordingRoom() const
{
    const auto left = m_watch.recordingLeft();
    return left ? ListenerWatch::leftText(*left) : QString();
}

} // namespace korvel
