#include "console/console_controller.h"

#include "services/async.h"
#include "services/auth_state.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QClipboard>
#include <QPointer>
#include <QUrl>

namespace korvel {

void ConsoleController::startClock()
{
    liveSince = QDateTime::currentDateTime();
    elapsed = std::chrono::seconds(0);
    m_clockTicker.start();
}

void ConsoleController::stopClock()
{
    m_clockTicker.stop();
}

QCoro::Task<> ConsoleController::_goLive()
{
    if (!selectedStream)
        co_return;
    if (!mixer.micArmed) {
        errorText = QStringLiteral("Arm a microphone in SOURCE before going live (Scarlett or Built-in).");
        notify();
        co_return;
    }
    QPointer<ConsoleController> self(this);
    const QString uuid = selectedStream->uuid;
    busy = true;
    errorText.reset();
    statusText = resumePending ? QStringLiteral("Resuming event & reconnecting publish…")
                               : QStringLiteral("Starting event & connecting publish…");
    notify();

    std::exception_ptr failure;
    try {
        const PublishInfo answer = co_await m_auth.client().goLive(uuid, _openEventId());
        QString whipUrl = answer.whipUrl;
        if (whipUrl.isEmpty())
            whipUrl = (co_await m_auth.client().publish(uuid)).whipUrl;
        if (!self)
            co_return;
        if (whipUrl.isEmpty())
            throw std::runtime_error("No WHIP URL from server.");
        if (answer.event)
            currentEvent = answer.event;
        if (answer.stream)
            selectedStream = answer.stream;
        co_await mixer.goLive(whipUrl);
        if (!self)
            co_return;
        startClock();
        onAir = true;
        resumePending = false;
        errorText.reset();
        statusText = micCued || playlistCued ? QStringLiteral("On air — cue is on; use headphones to avoid feedback.")
                                             : QStringLiteral("On air — mic + playlist mix publishing.");
        notify();
        co_await _refreshGallery();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Never half-connected: whatever went wrong, the publication stops.
        try {
            co_await mixer.stopPublish();
        } catch (...) {
        }
        if (!self)
            co_return;
        stopClock();
        onAir = false;
        if (currentEvent) {
            resumePending = true;
            statusText = QStringLiteral("Publish failed — event is open. Fix the issue, then Resume.");
        }
        errorText = operatorText(failure);
    }
    busy = false;
    notify();
}

QCoro::Task<> ConsoleController::_pause()
{
    if (!selectedStream)
        co_return;
    const QString uuid = selectedStream->uuid;
    // A refused pause leaves the publication running.
    BusyStep step = [this, uuid]() -> QCoro::Task<> {
        QPointer<ConsoleController> self(this);
        const StreamChange answer = co_await m_auth.client().pauseStream(uuid);
        co_await mixer.stopPublish();
        if (!self)
            co_return;
        stopClock(); // the clock keeps showing how long the broadcast ran
        selectedStream = answer.stream;
        if (answer.event)
            currentEvent = answer.event;
        else if (currentEvent)
            currentEvent = currentEvent->copyWithStatus(QStringLiteral("paused"));
        onAir = false;
        resumePending = true;
        statusText = QStringLiteral("Paused — same event stays open. Resume when ready.");
    };
    co_await whileBusy(std::move(step));
}

QCoro::Task<> ConsoleController::_end()
{
    if (!selectedStream)
        co_return;
    const QString uuid = selectedStream->uuid;
    BusyStep step = [this, uuid]() -> QCoro::Task<> {
        QPointer<ConsoleController> self(this);
        const StreamChange answer = co_await m_auth.client().endStream(uuid);
        co_await mixer.stopPublish();
        if (!self)
            co_return;
        stopClock();
        liveSince.reset();
        selectedStream = answer.stream;
        currentEvent.reset();
        onAir = false;
        resumePending = false;
        elapsed = std::chrono::seconds(0);
        galleryItems.clear();
        statusText = QStringLiteral("Standby — last live ended. Next Go live starts a new event.");
    };
    co_await whileBusy(std::move(step));
}

QCoro::Task<> ConsoleController::whileBusy(BusyStep operation)
{
    QPointer<ConsoleController> self(this);
    busy = true;
    notify();
    std::exception_ptr other;
    try {
        co_await operation();
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        errorText = e.message;
    } catch (...) {
        other = std::current_exception();
    }
    if (!self)
        co_return;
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
    QPointer<ConsoleController> self(this);
    QGuiApplication::clipboard()->setText(*link);
    co_await m_platform.share(*link);
    if (!self)
        co_return;
    showNotice(QStringLiteral("Listen link copied"), std::chrono::seconds(4));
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
