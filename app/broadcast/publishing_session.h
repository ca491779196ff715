#pragma once

#include "core/clock.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace korvel {

class MixerBridge;

// The publication of one broadcast, from go live to stop: on air once the ingest hears
// us; when the link is lost, attempts with growing pauses (the address asked for again
// when the ingest turns it away) until it is back, or until `reconnectLimit` after the
// loss, when it gives up. Every time limit runs on the mixer's Clock.
class PublishingSession : public QObject
{
    Q_OBJECT
public:
    enum class Phase { off, connecting, onAir, reconnecting };
    struct State {
        Phase phase = Phase::off;
        int attempt = 0;                    // while reconnecting: 1, 2, …
        std::optional<QString> lastFailure = std::nullopt; // while reconnecting: why the last attempt failed
        // Back on air after a loss: how long no audio reached the ingest.
        std::optional<std::chrono::milliseconds> outage = std::nullopt;
        // While reconnecting, between two attempts: when the next is due at the latest
        // (on the clock; sooner when an unreachable ingest answers again).
        std::optional<Clock::TimePoint> nextAttempt = std::nullopt;

        bool operator==(const State &) const = default;
    };
    // The address to publish to, asked of the service again.
    using AddressSource = std::function<QCoro::Task<QString>()>;

    explicit PublishingSession(MixerBridge &mixer, QObject *parent = nullptr);

    const State &state() const { return m_state; }
    // Listeners are meant to hear us: on air, or getting back there.
    bool live() const { return m_state.phase == Phase::onAir || m_state.phase == Phase::reconnecting; }
    std::chrono::milliseconds reconnectLimit = std::chrono::minutes(10);

    // Publishes at `whipUrl` and answers once the ingest hears us; throws what stopped
    // it (the caller stops the publication: never half-connected). `freshAddress` is
    // asked when a reconnect is turned away.
    QCoro::Task<> start(QString whipUrl, AddressSource freshAddress);
    // Off air; an attempt under way stops at its next wait.
    QCoro::Task<> stop();

signals:
    void changed();
    // Reconnecting ran out of time and the publication is stopped: why, for the operator.
    void gaveUp(QString reason);

private:
    void onMixer();
    QCoro::Task<> reconnect();
    void enter(State state);

    MixerBridge &m_mixer;
    State m_state;
    // Each start and stop makes what runs for an older one stale.
    quint64 m_step = 0;
    QString m_whipUrl;
    AddressSource m_freshAddress;
};

} // namespace korvel
