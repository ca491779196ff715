/*
 * Takes a broadcast from going live through pause to its end, along with the recording, the share
 * link and the billing page. _goLive gets an address from the service and hands it to
 * m_publishing, whose state onPublishing turns into status texts. _pause and _end ask the service
 * first and stop the publication after it agrees. m_currentEvent and m_resumePending carry an open
 * event over a pause or a failed publication, so that it can be resumed. The on-air clock and the
 * recording clock share one ticker, which tickWhileNeeded runs while either needs it.
 */
#include "console/console_controller.h"

#include "core/lifeline.h"
#include "services/async.h"
#include "services/auth_state.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QClipboard>
#include <QUrl>

namespace korvel {

void ConsoleController::startClock()
{
    // A resumed event counts from zero too, since _goLive calls this on each success.
    m_liveSince = QDateTime::currentDateTime();
    m_elapsed = std::chrono::seconds(0);
    m_clockRunning = true;
    tickWhileNeeded();
}

void ConsoleController::stopClock()
{
    // m_elapsed and m_liveSince stay as they are; _end clears them. A running recording keeps the
    // ticker going.
    m_clockRunning = false;
    tickWhileNeeded();
}

void ConsoleController::tickWhileNeeded()
{
    if (m_clockRunning || m_recordingSince) {
        if (!m_clockTicker.isActive())
            m_clockTicker.start();
    } else {
        m_clockTicker.stop();
    }
}

QString ConsoleController::_recordingClock() const
{
    if (!m_recordingSince)
        return {};
    // Wall-clock time can jump back: if the computer's clock is set to 5 s before the start, -5 is
    // shown as 0.
    return clockText(std::max<qint64>(0, m_recordingSince->secsTo(QDateTime::currentDateTime())));
}

QCoro::Task<> ConsoleController::_goLive()
{
    const MessageScope messages(*this, kLastingMessage);
    if (!m_selectedStream)
        co_return;
    // Checked before m_busy is raised, so this return has nothing to undo.
    if (!mixer.micArmed) {
        errorText = QStringLiteral("Arm a microphone in SOURCE before going live (Scarlett or Built-in).");
        notify({});
        co_return;
    }
    const Lifeline life(this);
    // A copy, because the answer may replace the selected stream while later calls and
    // freshAddress still need its id.
    const QString uuid = m_selectedStream->uuid;
    m_busy = true;
    errorText.reset();
    statusText = m_resumePending ? QStringLiteral("Resuming event & reconnecting publish…")
                               : QStringLiteral("Starting event & connecting publish…");
    notify(ConsolePart::broadcast);

    // co_await is not allowed inside a catch block, so the failure is kept until the publication
    // can be stopped below it.
    std::exception_ptr failure;
    try {
        const PublishInfo answer = co_await life(m_auth.client().goLive(uuid, _openEventId()));
        QString whipUrl = answer.whipUrl;
        // Going live may bring no address; publish is then asked for one, and a second empty
        // answer counts as a failure.
        if (whipUrl.isEmpty())
            whipUrl = (co_await life(m_auth.client().publish(uuid))).whipUrl;
        if (whipUrl.isEmpty())
            throw std::runtime_error("No WHIP URL from server.");
        // Stored before the publication starts: if that fails, offAirAfterFailure finds the event
        // and offers to resume it.
        if (answer.event)
            m_currentEvent = answer.event;
        if (answer.stream)
            m_selectedStream = answer.stream;
        // An ingest that turns a reconnect away may be given another address.
        PublishingSession::AddressSource freshAddress = [this, uuid]() -> QCoro::Task<QString> {
            co_return (co_await m_auth.client().publish(uuid)).whipUrl;
        };
        co_await life(m_publishing.start(whipUrl, std::move(freshAddress)));
        mixer.restartLoudness(); // the integrated figure counts with the on-air clock
        startClock();
        m_resumePending = false;
        errorText.reset();
        statusText = mixer.desk().micCued || mixer.desk().playlistCued ? QStringLiteral("On air — cue is on; use headphones to avoid feedback.")
                                             : QStringLiteral("On air — mic + playlist mix publishing.");
        notify(ConsolePart::broadcast);
        co_await life(_refreshGallery());
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (failure) {
        // Never half-connected: whatever went wrong, the publication stops.
        co_await life(dropFailedPublication());
        errorText = operatorText(failure);
    }
    m_busy = false;
    notify(ConsolePart::broadcast);
}

void ConsoleController::onPublishing()
{
    const MessageScope messages(*this, kLastingMessage);
    const PublishingSession::State &state = m_publishing.state();
    if (state.phase == PublishingSession::Phase::reconnecting) {
        // Why listeners still hear nothing stays in view while the attempts go on. Nothing
        // older may cover it: the error line is cleared as the loss begins (the pause before
        // the first attempt), not at every attempt, which would take a newer error away.
        if (state.attempt == 1 && state.nextAttempt && !state.lastFailure)
            errorText.reset();
        statusText = state.lastFailure
            ? QStringLiteral("Reconnecting… (attempt %1) — %2").arg(state.attempt).arg(*state.lastFailure)
            : QStringLiteral("Reconnecting… (attempt %1)").arg(state.attempt);
    } else if (state.phase == PublishingSession::Phase::onAir && state.outage) {
        errorText.reset();
        // An outage of 12600 ms reads as 13 s. A first start has no outage, so the text _goLive
        // sets is left alone.
        statusText = QStringLiteral("On air — reconnected after %1s.").arg(qRound(double(state.outage->count()) / 1000.0));
    }
    notify(ConsolePart::broadcast);
}

QCoro::Task<> ConsoleController::dropFailedPublication()
{
    const Lifeline life(this);
    // A failing stop must not keep the console from going off air, and the first failure is the
    // one _goLive reports.
    try {
        co_await life(m_publishing.stop());
    } catch (const std::exception &) {
    }
    offAirAfterFailure();
}

void ConsoleController::offAirAfterFailure()
{
    stopClock();
    if (m_currentEvent) {
        m_resumePending = true;
        statusText = QStringLiteral("Publish failed — event is open. Fix the issue, then Resume.");
    }
    notify(ConsolePart::broadcast);
}

QCoro::Task<> ConsoleController::_pause()
{
    const MessageScope messages(*this, kLastingMessage);
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    const QString uuid = m_selectedStream->uuid;
    // A refused pause leaves the publication running.
    BusyStep step = [this, uuid](const Lifeline &life) -> QCoro::Task<> {
        const StreamChange answer = co_await life(m_auth.client().pauseStream(uuid));
        co_await life(m_publishing.stop());
        stopClock(); // the clock keeps showing how long the broadcast ran
        m_selectedStream = answer.stream;
        // Without an event in the answer, the known one is marked paused locally and stays
        // available for resuming.
        if (answer.event)
            m_currentEvent = answer.event;
        else if (m_currentEvent)
            m_currentEvent = m_currentEvent->copyWithStatus(QStringLiteral("paused"));
        m_resumePending = true;
        statusText = QStringLiteral("Paused — same event stays open. Resume when ready.");
    };
    co_await life(whileBusy(ConsolePart::broadcast, std::move(step)));
}

// Answers true without asking when off air with no paused event, and when the window closes during
// a pause. On air each exit asks; a paused event is asked about on end and sign out.
QCoro::Task<bool> ConsoleController::confirmExit(BroadcastExit exit)
{
    const bool live = onAir();
    const bool paused = !live && m_resumePending && m_currentEvent;
    if (!live && (!paused || exit == BroadcastExit::closeWindow))
        co_return true;
    const QString keep = live ? QStringLiteral("Keep broadcasting") : QStringLiteral("Cancel");
    QString title, text, accept;
    switch (exit) {
    case BroadcastExit::end:
        title = live ? QStringLiteral("End the broadcast?") : QStringLiteral("End the paused event?");
        text = live ? QStringLiteral("Listeners are disconnected and this event closes.")
                     : QStringLiteral("This event closes and can no longer be resumed.");
        accept = live ? QStringLiteral("End broadcast") : QStringLiteral("End event");
        break;
    case BroadcastExit::signOut:
        title = live ? QStringLiteral("Sign out while on air?") : QStringLiteral("Sign out?");
        text = live ? QStringLiteral("Listeners are disconnected. The event stays open: sign in again to resume it.")
                     : QStringLiteral("The paused event stays open: sign in again to resume it.");
        accept = QStringLiteral("Sign out");
        break;
    // Reached on air only, as a pause has returned above, so these texts have no paused form.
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
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    const bool confirmed = co_await life(confirmExit(BroadcastExit::end));
    // The selection can change while the question is open, so it is tested again before its id is
    // read.
    if (!confirmed || !m_selectedStream)
        co_return;
    const QString uuid = m_selectedStream->uuid;
    BusyStep step = [this, uuid](const Lifeline &life) -> QCoro::Task<> {
        const StreamChange answer = co_await life(m_auth.client().endStream(uuid));
        co_await life(m_publishing.stop());
        stopClock();
        // Unlike a pause, the end drops the event, the times and the gallery, so the next go live
        // has nothing to resume.
        m_liveSince.reset();
        m_selectedStream = answer.stream;
        m_currentEvent.reset();
        m_resumePending = false;
        m_elapsed = std::chrono::seconds(0);
        m_galleryItems.clear();
        statusText = QStringLiteral("Standby — last live ended. Next Go live starts a new event.");
    };
    co_await life(whileBusy(ConsolePart::broadcast | ConsolePart::library, std::move(step)));
}

// Raises m_busy for one operation and lowers it before passing a failure on. A refusal by the
// service ends here as the error line; another std::exception is rethrown to the caller after the
// change is announced.
QCoro::Task<> ConsoleController::whileBusy(ConsoleParts changes, BusyStep operation)
{
    const Lifeline life(this);
    m_busy = true;
    errorText.reset(); // what this step comes to is the newest message
    notify({});
    std::exception_ptr other;
    try {
        co_await life(operation(life));
    } catch (const ApiException &e) {
        errorText = e.message;
    } catch (const std::exception &) {
        other = std::current_exception();
    }
    m_busy = false;
    notify(changes);
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<> ConsoleController::_share()
{
    const std::optional<QString> link = _listenUrl();
    if (!link || link->isEmpty())
        co_return;
    const Lifeline life(this);
    // Copied first, so the link is on the clipboard even if the share that follows fails.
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
    // "../Sunday: Part 1" is ".. Sunday Part 1" after this step, and the loop below takes it to
    // "Sunday Part 1".
    title = title.simplified();
    while (!title.isEmpty() && (title.front() == u'.' || title.front().isSpace()))
        title.remove(0, 1);
    // Trimmed again, as the cut at 80 characters can leave a space at the end.
    title = title.left(80).trimmed();
    // A recording without a selected stream, or with a title of dots alone, ends up here.
    if (title.isEmpty())
        title = QStringLiteral("Broadcast");
    // Dots part hours, minutes and seconds, since a colon is not allowed in file names everywhere;
    // the seconds keep later recordings with the same title apart.
    return QDir(folder).filePath(QStringLiteral("%1 %2.ogg").arg(title, at.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"))));
}

QCoro::Task<> ConsoleController::_toggleRecording()
{
    const MessageScope messages(*this, kLastingMessage);
    const Lifeline life(this);
    if (mixer.recording) {
        co_await life(mixer.stopRecording());
        m_recordingSince.reset();
        tickWhileNeeded();
        if (mixer.recordingPath)
            showNotice(QStringLiteral("Recording saved: %1").arg(*mixer.recordingPath), std::chrono::seconds(6));
        notify(ConsolePart::desk | ConsolePart::broadcast);
        co_return;
    }
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).filePath(QStringLiteral("Korvel Studio"));
    if (!QDir().mkpath(folder)) {
        errorText = QStringLiteral("Could not create the recordings folder %1.").arg(folder);
        notify({});
        co_return;
    }
    const QString title = m_selectedStream ? m_selectedStream->title : QString();
    try {
        const QString path = recordingPathFor(folder, title, QDateTime::currentDateTime());
        mixer.startRecording(path);
        // Set after startRecording has returned, so a start that throws leaves no recording clock
        // running.
        m_recordingSince = QDateTime::currentDateTime();
        tickWhileNeeded();
        errorText.reset();
        // Where it goes is said at once, not only once it is over.
        showNotice(QStringLiteral("Recording to %1").arg(QFileInfo(path).fileName()), std::chrono::seconds(4));
    } catch (const std::exception &e) {
        errorText = QString::fromStdString(e.what());
    }
    notify(ConsolePart::desk | ConsolePart::broadcast);
}

QCoro::Task<> ConsoleController::_openBilling()
{
    if (!m_home || !m_home->billingUrl || m_home->billingUrl->isEmpty())
        co_return;
    // Strict parsing and the scheme test keep malformed or relative text, such as "billing/pay",
    // from being opened.
    const QUrl url(*m_home->billingUrl, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        QDesktopServices::openUrl(url);
}

} // namespace korvel
