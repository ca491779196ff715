/*
 * Keeps one broadcast's publication alive on top of the mixer. start and stop move the phase
 * through enter, and when the mixer reports a lost link while on air, onMixer begins the loop in
 * reconnect. These coroutines can overlap, so start and stop raise m_step, and an outdated start
 * or attempt finds its number changed and leaves the state alone. A start that throws leaves the
 * phase at connecting until the caller calls stop.
 */
#include "broadcast/publishing_session.h"

#include "broadcast/mixer_bridge.h"
#include "engine/engine_error.h"
#include "engine/whip_sessions.h"
#include "services/async.h"

#include <QPointer>
#include <QUrl>

namespace korvel {

namespace {
// The least pause between two attempts to reach an ingest that gave no answer.
constexpr std::chrono::seconds kQuickRetry(1);
// Waits between attempts run 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to kLongestPause.
constexpr std::chrono::seconds kFirstPause(1);
constexpr std::chrono::seconds kLongestPause(30);
} // namespace

PublishingSession::PublishingSession(MixerBridge &mixer, QObject *parent)
    : QObject(parent)
    , m_mixer(mixer)
{
    connect(&mixer, &MixerBridge::changed, this, &PublishingSession::onMixer);
}

void PublishingSession::enter(State state)
{
    // Compares the whole state, so a new attempt number or failure is announced even when the
    // phase stays.
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit changed();
}

QCoro::Task<> PublishingSession::start(QString whipUrl, AddressSource freshAddress)
{
    QPointer<PublishingSession> self(this);
    const quint64 step = ++m_step;
    m_whipUrl = whipUrl;
    m_freshAddress = std::move(freshAddress);
    enter({.phase = Phase::connecting});
    co_await m_mixer.goLive(whipUrl);
    if (self && m_step == step)
        enter({.phase = Phase::onAir});
}

QCoro::Task<> PublishingSession::stop()
{
    QPointer<PublishingSession> self(this);
    // Raised before the wait, so a reconnect under way ends at its next check and does not go back
    // on air.
    ++m_step;
    co_await m_mixer.stopPublish();
    if (self)
        enter({.phase = Phase::off});
}

void PublishingSession::onMixer()
{
    // reconnect leaves onAir before its first wait, so further mixer changes during the outage
    // start no second loop.
    if (m_state.phase == Phase::onAir && m_mixer.publishState == MixerPublishState::reconnecting)
        reconnect();
}

QCoro::Task<> PublishingSession::reconnect()
{
    QPointer<PublishingSession> self(this);
    const quint64 step = m_step;
    // A later start or stop has taken over the publication.
    const auto stale = [&] { return !self || m_step != step; };
    const std::shared_ptr<Clock> clock = m_mixer.clock();
    const Clock::TimePoint lostAt = clock->now();
    const auto lostAtSteady = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause = kFirstPause;
    std::optional<QString> lastFailure;
    bool unreachable = false;
    for (int attempt = 1;; ++attempt) {
        const Clock::TimePoint due = clock->now() + pause;
        enter({.phase = Phase::reconnecting, .attempt = attempt, .lastFailure = lastFailure, .nextAttempt = due});
        // With an 8 s pause after an unreachable ingest, this sleeps 1 s and gives the wait for an
        // answer the 7 s left. Other failures take the full sleep.
        if (unreachable && pause > kQuickRetry) {
            // Nothing answered: try again the moment the ingest takes a connection.
            co_await clock->sleep(kQuickRetry);
            if (stale())
                co_return;
            const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock->now());
            co_await WhipSessions::waitUntilReachable(QUrl(m_whipUrl), untilDue, clock);
        } else {
            co_await clock->sleep(pause);
        }
        if (stale())
            co_return;
        // The same attempt without nextAttempt: the pause is over and the attempt itself begins.
        enter({.phase = Phase::reconnecting, .attempt = attempt, .lastFailure = lastFailure});
        bool refused = false;
        unreachable = false;
        try {
            co_await m_mixer.reconnect(m_whipUrl);
            if (stale())
                co_return;
            const auto outage = m_mixer.lastOutage.value_or(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lostAtSteady));
            enter({.phase = Phase::onAir, .outage = outage});
            co_return;
        } catch (const EngineError &e) {
            refused = e.kind == EngineFailure::refused;
            unreachable = e.kind == EngineFailure::unreachable;
            lastFailure = operatorText(std::current_exception());
        } catch (const std::exception &) {
            lastFailure = operatorText(std::current_exception());
        }
        if (stale())
            co_return;
        if (refused && m_freshAddress) {
            // The address itself was turned away: the service may hand out another.
            try {
                // An empty answer or a failed request keeps the old address for the next attempt.
                const QString fresh = co_await m_freshAddress();
                if (!stale() && !fresh.isEmpty())
                    m_whipUrl = fresh;
            } catch (const std::exception &) {
            }
            if (stale())
                co_return;
        }
        // Gives up when another pause as long as the last would reach the limit: with 10 minutes
        // and a 30 s pause, from 570 s after the loss.
        if (clock->now() - lostAt + pause >= reconnectLimit)
            break;
        pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
    }

    ++m_step;
    try {
        co_await m_mixer.stopPublish();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    // The session goes off even when the stop failed, and before gaveUp, so its listeners find the
    // phase already off.
    enter({.phase = Phase::off});
    emit gaveUp(lastFailure.value_or(QStringLiteral("The publish link could not be restored.")));
}

} // namespace korvel
