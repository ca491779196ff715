#include "console/console_controller.h"

#include "core/lifeline.h"
#include "engine/engine_error.h"
#include "engine/whip_publisher.h"
#include "services/async.h"
#include "services/auth_state.h"

#include <QCoroTimer>
#include <QScopeGuard>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QClipboard>
#include <QUrl>

namespace korvel {

namespace {
// The least pause between two attempts to reach an ingest that gave no answer.
constexpr std::chrono::seconds kQuickRetry(1);
} // namespace

void ConsoleController::startClock()
{
    liveSince = QDateTime::currentDateTime();
    elapsed = std::chrono::seconds(0);
    m_clockRunning = true;
    tickWhileNeeded();
}

void ConsoleController::stopClock()
{
    m_clockRunning = false;
    tickWhileNeeded();
}

void ConsoleController::tickWhileNeeded()
{
    if (m_clockRunning || recordingSince) {
        if (!m_clockTicker.isActive())
            m_clockTicker.start();
    } else {
        m_clockTicker.stop();
    }
}

QString ConsoleController::_recordingClock() const
{
    if (!recordingSince)
        return {};
    return clockText(std::max<qint64>(0, recordingSince->secsTo(QDateTime::currentDateTime())));
}

QCoro::Task<> ConsoleController::_goLive()
{
    const MessageScope messages(*this, kLastingMessage);
    if (!selectedStream)
        co_return;
    if (!mixer.micArmed) {
        errorText = QStringLiteral("Arm a microphone in SOURCE before going live (Scarlett or Built-in).");
        notify();
        co_return;
    }
    const Lifeline life(this);
    const QString uuid = selectedStream->uuid;
    ++m_broadcastStep;
    busy = true;
    errorText.reset();
    statusText = resumePending ? QStringLiteral("Resuming event & reconnecting publish…")
                               : QStringLiteral("Starting event & connecting publish…");
    notify();

    std::exception_ptr failure;
    try {
        const PublishInfo answer = co_await life(m_auth.client().goLive(uuid, _openEventId()));
        QString whipUrl = answer.whipUrl;
        if (whipUrl.isEmpty())
            whipUrl = (co_await life(m_auth.client().publish(uuid))).whipUrl;
        if (whipUrl.isEmpty())
            throw std::runtime_error("No WHIP URL from server.");
        if (answer.event)
            currentEvent = answer.event;
        if (answer.stream)
            selectedStream = answer.stream;
        m_whipUrl = whipUrl;
        co_await life(mixer.goLive(whipUrl));
        mixer.restartLoudness(); // the integrated figure counts with the on-air clock
        startClock();
        onAir = true;
        resumePending = false;
        errorText.reset();
        statusText = micCued || playlistCued ? QStringLiteral("On air — cue is on; use headphones to avoid feedback.")
                                             : QStringLiteral("On air — mic + playlist mix publishing.");
        notify();
        co_await life(_refreshGallery());
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (failure) {
        // Never half-connected: whatever went wrong, the publication stops.
        co_await life(dropFailedPublication());
        errorText = operatorText(failure);
    }
    busy = false;
    notify();
}

QCoro::Task<> ConsoleController::_reconnect()
{
    const MessageScope messages(*this, kLastingMessage);
    if (!selectedStream)
        co_return;
    const Lifeline life(this);
    const quint64 step = m_broadcastStep;
    // A later go-live, pause or end has taken over the broadcast.
    const auto stale = [&] { return m_broadcastStep != step || !onAir; };
    m_reconnectRunning = true;
    const auto done = qScopeGuard([this, &life] {
        if (life.alive())
            m_reconnectRunning = false;
    });
    const QString uuid = selectedStream->uuid;
    const auto lostAt = std::chrono::steady_clock::now();
    reconnecting = true;
    errorText.reset(); // nothing older may cover that listeners hear nothing
    std::chrono::milliseconds delay = std::chrono::seconds(1);
    std::exception_ptr lastFailure;
    bool unreachable = false;
    for (int attempt = 1;; ++attempt) {
        reconnectAttempt = attempt;
        // Why listeners still hear nothing stays in view while the attempts go on.
        statusText = lastFailure ? QStringLiteral("Reconnecting… (attempt %1) — %2").arg(attempt).arg(operatorText(lastFailure))
                                 : QStringLiteral("Reconnecting… (attempt %1)").arg(attempt);
        notify();
        if (unreachable && delay > kQuickRetry) {
            // Nothing answered: try again the moment the ingest takes a connection.
            co_await life(QCoro::sleepFor(kQuickRetry));
            if (stale())
                co_return;
            const QUrl ingest(m_whipUrl);
            co_await life(WhipSessions::waitUntilReachable(ingest, delay - kQuickRetry));
        } else {
            co_await life(QCoro::sleepFor(delay));
        }
        if (stale())
            co_return;
        bool refused = false;
        unreachable = false;
        try {
            co_await life(mixer.reconnect(m_whipUrl));
            if (stale())
                co_return;
            const auto outage = mixer.lastOutage.value_or(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lostAt));
            reconnecting = false;
            reconnectAttempt = 0;
            errorText.reset();
            statusText = QStringLiteral("On air — reconnected after %1s.").arg(qRound(double(outage.count()) / 1000.0));
            notify();
            co_return;
        } catch (const EngineError &e) {
            refused = e.kind == EngineFailure::refused;
            unreachable = e.kind == EngineFailure::unreachable;
            lastFailure = std::current_exception();
        } catch (const std::exception &) {
            lastFailure = std::current_exception();
        }
        if (stale())
            co_return;
        if (refused) {
            // The address itself was turned away: the service may hand out another.
            try {
                const PublishInfo fresh = co_await life(m_auth.client().publish(uuid));
                if (!fresh.whipUrl.isEmpty())
                    m_whipUrl = fresh.whipUrl;
            } catch (const std::exception &) {
            }
            if (stale())
                co_return;
        }
        if (std::chrono::steady_clock::now() - lostAt + delay >= reconnectLimit)
            break;
        delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(30));
    }

    // Given up: the go-live failure path, with the event left open for Resume.
    ++m_broadcastStep;
    co_await life(dropFailedPublication());
    mixer.showPublishError(lastFailure ? operatorText(lastFailure)
                                       : QStringLiteral("The publish link could not be restored."));
}

QCoro::Task<> ConsoleController::dropFailedPublication()
{
    const Lifeline life(this);
    try {
        co_await life(mixer.stopPublish());
    } catch (const std::exception &) {
    }
    stopClock();
    onAir = false;
    reconnecting = false;
    reconnectAttempt = 0;
    if (currentEvent) {
        resumePending = true;
        statusText = QStringLiteral("Publish failed — event is open. Fix the issue, then Resume.");
    }
}

QCoro::Task<> ConsoleController::_pause()
{
    const MessageScope messages(*this, kLastingMessage);
    if (!selectedStream)
        co_return;
    const Lifeline life(this);
    const QString uuid = selectedStream->uuid;
    ++m_broadcastStep;
    // A refused pause leaves the publication running.
    BusyStep step = [this, uuid](const Lifeline &life) -> QCoro::Task<> {
        const StreamChange answer = co_await life(m_auth.client().pauseStream(uuid));
        co_await life(mixer.stopPublish());
        stopClock(); // the clock keeps showing how long the broadcast ran
        reconnecting = false;
        selectedStream = answer.stream;
        if (answer.event)
            currentEvent = answer.event;
        else if (currentEvent)
            currentEvent = currentEvent->copyWithStatus(QStringLiteral("paused"));
        onAir = false;
        resumePending = true;
        statusText = QStringLiteral("Paused — same event stays open. Resume when ready.");
    };
    co_await life(whileBusy(std::move(step)));
}

QCoro::Task<bool> ConsoleController::confirmExit(BroadcastExit exit)
{
    const bool paused = !onAir && resumePending && currentEvent;
    if (!onAir && (!paused || exit == BroadcastExit::closeWindow))
        co_return true;
    const QString keep = onAir ? QStringLiteral("Keep broadcasting") : QStringLiteral("Cancel");
    QString title, text, accept;
    switch (exit) {
    case BroadcastExit::end:
        title = onAir ? QStringLiteral("End the broadcast?") : QStringLiteral("End the paused event?");
        text = onAir ? QStringLiteral("Listeners are disconnected and this event closes.")
                     : QStringLiteral("This event closes and can no longer be resumed.");
        accept = onAir ? QStringLiteral("End broadcast") : QStringLiteral("End event");
        break;
    case BroadcastExit::signOut:
        title = onAir ? QStringLiteral("Sign out while on air?") : QStringLiteral("Sign out?");
        text = onAir ? QStringLiteral("Listeners are disconnected. The event stays open: sign in again to resume it.")
                     : QStringLiteral("The paused event stays open: sign in again to resume it.");
        accept = QStringLiteral("Sign out");
        break;
    case BroadcastExit::closeWindow:
        title = QStringLiteral("Close Korvel Studio while on air?");
        text = QStringLiteral("Listeners are disconnected. The event stays open: open the studio again to resume it.");
        accept = QStringLiteral("Close");
        break;
    }
    const Lifeline life(this);
    co_return co_await life(m_platform.confirmStop(title, text, keep, accept));
}

QCoro::Task<> ConsoleController::_end()
{
    const MessageScope messages(*this, kLastingMessage);
    if (!selectedStream)
        co_return;
    const Lifeline life(this);
    const bool confirmed = co_await life(confirmExit(BroadcastExit::end));
    if (!confirmed || !selectedStream)
        co_return;
    const QString uuid = selectedStream->uuid;
    ++m_broadcastStep;
    BusyStep step = [this, uuid](const Lifeline &life) -> QCoro::Task<> {
        const StreamChange answer = co_await life(m_auth.client().endStream(uuid));
        co_await life(mixer.stopPublish());
        stopClock();
        reconnecting = false;
        liveSince.reset();
        selectedStream = answer.stream;
        currentEvent.reset();
        onAir = false;
        resumePending = false;
        elapsed = std::chrono::seconds(0);
        galleryItems.clear();
        statusText = QStringLiteral("Standby — last live ended. Next Go live starts a new event.");
    };
    co_await life(whileBusy(std::move(step)));
}

QCoro::Task<> ConsoleController::whileBusy(BusyStep operation)
{
    const Lifeline life(this);
    busy = true;
    errorText.reset(); // what this step comes to is the newest message
    notify();
    std::exception_ptr other;
    try {
        co_await life(operation(life));
    } catch (const ApiException &e) {
        errorText = e.message;
    } catch (const std::exception &) {
        other = std::current_exception();
    }
    busy = false;
    notify();
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<> ConsoleController::_share()
{
    const std::optional<QString> link = _listenUrl();
    if (!link || link->isEmpty())
        co_return;
    const Lifeline life(this);
    QGuiApplication::clipboard()->setText(*link);
    co_await life(m_platform.share(*link));
    showNotice(QStringLiteral("Listen link copied"), std::chrono::seconds(4));
}

QString ConsoleController::recordingPathFor(const QString &folder, const QString &streamTitle, const QDateTime &at)
{
    // Separators, control characters and a leading dot could reach outside the folder or
    // hide the file; what is left of a title keeps its words.
    QString title;
    for (const QChar c : streamTitle) {
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control)
            title += u' ';
        else
            title += c;
    }
    title = title.simplified();
    while (!title.isEmpty() && (title.front() == u'.' || title.front().isSpace()))
        title.remove(0, 1);
    title = title.left(80).trimmed();
    if (title.isEmpty())
        title = QStringLiteral("Broadcast");
    return QDir(folder).filePath(QStringLiteral("%1 %2.ogg").arg(title, at.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"))));
}

QCoro::Task<> ConsoleController::_toggleRecording()
{
    const MessageScope messages(*this, kLastingMessage);
    const Lifeline life(this);
    if (mixer.recording) {
        co_await life(mixer.stopRecording());
        recordingSince.reset();
        tickWhileNeeded();
        if (mixer.recordingPath)
            showNotice(QStringLiteral("Recording saved: %1").arg(*mixer.recordingPath), std::chrono::seconds(6));
        notify();
        co_return;
    }
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).filePath(QStringLiteral("Korvel Studio"));
    if (!QDir().mkpath(folder)) {
        errorText = QStringLiteral("Could not create the recordings folder %1.").arg(folder);
        notify();
        co_return;
    }
    const QString title = selectedStream ? selectedStream->title : QString();
    try {
        const QString path = recordingPathFor(folder, title, QDateTime::currentDateTime());
        mixer.startRecording(path);
        recordingSince = QDateTime::currentDateTime();
        tickWhileNeeded();
        errorText.reset();
        // Where it goes is said at once, not only once it is over.
        showNotice(QStringLiteral("Recording to %1").arg(QFileInfo(path).fileName()), std::chrono::seconds(4));
    } catch (const std::exception &e) {
        errorText = QString::fromStdString(e.what());
    }
    notify();
}

QCoro::Task<> ConsoleController::_openBilling()
{
    if (!home || !home->billingUrl || home->billingUrl->isEmpty())
        co_return;
    const QUrl url(*home->billingUrl, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        QDesktopServices::openUrl(url);
}

} // namespace korvel
