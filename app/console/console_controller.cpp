/*
 * Runs the console from start-up to shutdown: it loads the account, chooses a stream, starts the
 * mixer, arms a microphone and restores the saved queue, falling back to an offline start when the
 * service fails and a stream is remembered. start connects the mixer and launches _bootstrap, and
 * dispose undoes this. Methods write errorText, statusText and other fields directly and then call
 * notify, which compares them with what was last announced and emits a signal for each part that
 * changed. MessageScope objects tell notify which workspace a new error belongs to, and messageIn
 * picks the text to show there.
 */
#include "console/console_controller.h"

#include "platform/dialogs.h"
#include "platform/system_texts.h"
#include "services/async.h"
#include "services/auth_state.h"

#include <QApplication>
#include <QPointer>

namespace korvel {

namespace {

QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

std::optional<StreamSummary> chooseStream(const CreatorHome &m_home, const std::optional<QString> &remembered)
{
    // A remembered stream that is no longer listed falls through to the stream the service names,
    // then to the first in the list; nullopt is left for an account with neither.
    if (remembered) {
        for (const StreamSummary &stream : m_home.streams) {
            if (stream.uuid == *remembered)
                return stream;
        }
    }
    if (m_home.stream)
        return m_home.stream;
    if (!m_home.streams.isEmpty())
        return m_home.streams.first();
    return std::nullopt;
}

} // namespace

ConsolePlatform ConsolePlatform::desktop()
{
    ConsolePlatform platform;
    // The korvel:: prefix is needed: inside this class the plain name pickFile finds the member,
    // not the free function.
    platform.pickFile = [](PickKind kind, QStringList extensions) { return korvel::pickFile(kind, std::move(extensions)); };
    platform.confirmRemoval = [](QString title, QString text) {
        return askToConfirm(std::move(title), std::move(text), QStringLiteral("Cancel"), QStringLiteral("Remove"));
    };
    platform.askCaption = [](QString suggested) {
        // The parent window is looked up when the dialog opens, not when the platform is built.
        return askForText(QStringLiteral("Caption"), QStringLiteral("Listeners read this under it in the gallery."),
                          std::move(suggested), QStringLiteral("Post"), QApplication::activeWindow());
    };
    platform.confirmStop = [](QString title, QString text, QString cancelLabel, QString acceptLabel) {
        return askToConfirm(std::move(title), std::move(text), std::move(cancelLabel), std::move(acceptLabel),
                            QApplication::activeWindow());
    };
    platform.share = [](QString link) { return showShareDialog(std::move(link)); };
    // The gallery viewer arrives with the gallery section; until then a tile opens nothing.
    return platform;
}

// mixer reads platform.clock before platform is moved into m_platform. Members are initialised in
// the order of their declaration, so mixer has to stay declared ahead of m_platform.
ConsoleController::ConsoleController(AuthState &auth, ConsolePlatform platform, QObject *parent)
    : QObject(parent)
    , mixer(auth.preferences(), platform.clock)
    , tutorialStore(auth.preferences())
    , queueStore(auth.preferences())
    , m_auth(auth)
    , m_platform(std::move(platform))
{
    m_clockTicker.setInterval(std::chrono::seconds(1));
    connect(&m_clockTicker, &QTimer::timeout, this, [this] {
        ConsoleParts ticked;
        if (m_clockRunning && m_liveSince) {
            // Worked out afresh from the start time instead of counted up, so late or missed ticks
            // do not make the clock drift.
            m_elapsed = std::chrono::seconds(m_liveSince->secsTo(QDateTime::currentDateTime()));
            ticked |= ConsolePart::broadcast;
        }
        if (m_recordingSince)
            ticked |= ConsolePart::desk | ConsolePart::broadcast; // REC's time, on the desk or the top bar
        notify(ticked);
    });
    connect(&m_publishing, &PublishingSession::changed, this, &ConsoleController::onPublishing);
    connect(&m_publishing, &PublishingSession::gaveUp, this, [this](const QString &reason) {
        // The go-live failure path, with the event left open for Resume.
        const MessageScope messages(*this, kLastingMessage);
        offAirAfterFailure();
        mixer.showPublishError(reason);
    });
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] {
        m_notice.reset();
        notify(ConsolePart::frame);
    });
    // The client belongs to auth, not to this object; passing this as the context ends the
    // connection when the controller is destroyed.
    connect(&auth.client(), &ApiClient::uploadProgress, this,
            [this](const QString &path, qint64 sent, qint64 total) { showUploadProgress(path, sent, total); });
}

ConsoleController::~ConsoleController()
{
    dispose();
}

void ConsoleController::run(QCoro::Task<> operation)
{
    // The operation may fail after the controller is gone. The QPointer is null by then, and the
    // error text is dropped instead of being written to a dead object.
    QPointer<ConsoleController> self(this);
    spawn(std::move(operation), [self](const QString &text) {
        if (!self)
            return;
        self->errorText = text;
        self->notify({});
    });
}

void ConsoleController::withdrawNotice(const QString &text)
{
    // Only the notice that carries this text is taken down, so a late withdrawal cannot remove a
    // newer one.
    if (m_notice != text)
        return;
    m_notice.reset();
    m_noticeTimer.stop();
    notify(ConsolePart::frame);
}

void ConsoleController::showNotice(const QString &text, std::chrono::milliseconds duration)
{
    m_notice = text;
    // Starting a running QTimer restarts it, so a notice that replaces another gets its full time.
    m_noticeTimer.start(duration);
    notify(ConsolePart::frame);
}

// ---- start-up and streams ------------------------------------------------------------

void ConsoleController::start()
{
    // UniqueConnection keeps a second start from making _onMixer run twice per change. It works
    // with a member function as here, not with a lambda.
    connect(&mixer, &MixerBridge::changed, this, &ConsoleController::_onMixer, Qt::UniqueConnection);
    watch.start();
    run(_bootstrap());
}

// The destructor calls this as well, so each step must bear being repeated. The mixer is
// disconnected before it is disposed, which keeps changes made during its shutdown from reaching
// _onMixer.
void ConsoleController::dispose()
{
    m_clockTicker.stop();
    watch.stop();
    disconnect(&mixer, &MixerBridge::changed, this, nullptr);
    mixer.dispose();
}

QCoro::Task<> ConsoleController::_bootstrap()
{
    const Lifeline life(this);
    // Failures are stored and dealt with after the try, because C++ forbids co_await inside a
    // catch block and the offline start has to wait.
    std::optional<ApiException> serviceFailure;
    std::exception_ptr otherFailure;
    try {
        const CreatorHome loaded = co_await life(m_auth.client().creatorHome());
        const std::optional<StreamSummary> chosen = chooseStream(loaded, m_auth.rememberedStreamUuid());
        const bool wasLive = chosen && chosen->isLive();
        m_home = loaded;
        m_selectedStream = chosen;
        m_currentEvent = loaded.openEvent;
        m_loading = false;
        // An event open on the service but not published from here awaits a resume; the flag also
        // makes _galleryReady true, so photos and reels can be posted meanwhile.
        m_resumePending = wasLive;
        statusText = !chosen ? QStringLiteral("No stream configured for this account.")
            : wasLive        ? QStringLiteral("Server shows an open live — press Go live / Resume to reconnect publish.")
                             : QStringLiteral("Starting mixer engine…");
        notify(kEveryPart);
        if (!chosen)
            co_return;

        statusText = QStringLiteral("Starting native mixer…");
        notify({});
        const QString permission = co_await life(startEngine());
        if (permission == QLatin1String("authorized")) {
            // A microphone that cannot be armed must not end the start-up: this inner try turns it
            // into a message, and the stream's content is still loaded below.
            try {
                co_await life(armSavedOrDefault());
                mixer.clearError();
                errorText.reset();
                statusText = wasLive ? QStringLiteral("Mixer armed — resume to reconnect publish for the open event.")
                                     : QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");
            } catch (const std::exception &) {
                errorText = operatorText(std::current_exception());
                statusText = QStringLiteral("Native mixer ready — pick a microphone in SOURCE.");
            }
        } else if (permission == QLatin1String("denied")) {
            errorText = micAccessDeniedText();
            statusText = QStringLiteral("Native mixer ready — microphone permission required.");
        } else {
            statusText = QStringLiteral("Native mixer ready — choose a microphone to continue.");
        }
        notify({});

        co_await life(loadStreamContent(chosen->uuid));
    } catch (const ApiException &e) {
        serviceFailure = e;
    } catch (const std::exception &) {
        otherFailure = std::current_exception();
    }
    // (A 401 has already signed the operator out and discarded this console: the
    // lifeline ended the start-up at that wait.)
    if (serviceFailure) {
        // The saved queue is looked up by stream uuid, so an offline start needs a remembered one;
        // without it the failure is simply reported.
        const auto remembered = m_auth.rememberedStreamUuid();
        if (remembered && !remembered->isEmpty()) {
            co_await life(startOffline(serviceFailure->message));
            co_return;
        }
        m_loading = false;
        errorText = serviceFailure->message;
        statusText = QStringLiteral("Could not load studio. Check your connection, then sign in again.");
        notify(kEveryPart);
    } else if (otherFailure) {
        m_loading = false;
        errorText = operatorText(otherFailure);
        statusText = QStringLiteral("Console ready — mixer engine unavailable.");
        notify(kEveryPart);
    }
    // Reached after a full start and after the failures reported above, but not without a stream
    // or after an offline start, which return earlier.
    co_await life(_maybeShowTour());
}

// The engine started, its device lists sent, and the microphone permission it reports.
QCoro::Task<QString> ConsoleController::startEngine()
{
    const Lifeline life(this);
    co_await life(mixer.startEngine());
    co_await life(mixer.listDevices());
    co_await life(mixer.listOutputs());
    co_return co_await life(mixer.refreshMicPermissionStatus());
}

// The saved device, or the default microphone when none (or "none") is saved; then the desk.
QCoro::Task<> ConsoleController::armSavedOrDefault()
{
    const Lifeline life(this);
    const auto saved = mixer.savedMicDeviceId();
    if (saved && !saved->isEmpty() && *saved != QLatin1String("none"))
        co_await life(mixer.setInputDevice(*saved));
    else
        co_await life(mixer.armMic());
}

// Without the service the console still plays: the remembered stream's saved playlist
// comes back from the files already downloaded.
QCoro::Task<> ConsoleController::startOffline(QString message)
{
    const Lifeline life(this);
    // _bootstrap has checked that a uuid is remembered; another caller would have to do the same
    // before this dereference.
    const QString uuid = *m_auth.rememberedStreamUuid();
    m_selectedStream = StreamSummary{uuid, QStringLiteral("Offline"), QStringLiteral("offline"), std::nullopt};
    m_loading = false;
    errorText = message;
    statusText = QStringLiteral("Offline — restoring saved playlist…");
    notify(kEveryPart);
    try {
        // Without microphone permission only the arming is skipped; the playlist is restored
        // either way.
        if (co_await life(startEngine()) == QLatin1String("authorized"))
            co_await life(armSavedOrDefault());
        co_await life(_restoreSavedQueue(uuid));
        const qsizetype count = mixer.tracks.size();
        statusText = count == 0 ? QStringLiteral("Offline — saved playlist is empty on this channel.")
                                : QStringLiteral("Offline — %1 saved track%2 ready.").arg(count).arg(plural(count));
        notify({});
    } catch (const std::exception &) {
        // Offline, the status line keeps its last text.
    }
}

QCoro::Task<> ConsoleController::_selectStream(std::optional<QString> streamUuid)
{
    if (!streamUuid || !m_home || (m_selectedStream && m_selectedStream->uuid == *streamUuid))
        co_return;
    std::optional<StreamSummary> found;
    for (const StreamSummary &stream : m_home->streams) {
        if (stream.uuid == *streamUuid)
            found = stream;
    }
    if (!found)
        co_return;
    if (onAir()) {
        errorText = QStringLiteral("End or pause the current broadcast before switching channels.");
        notify({});
        co_return;
    }
    const Lifeline life(this);
    if (m_resumePending && m_selectedStream) {
        const QString paused = m_selectedStream->uuid;
        const bool sure = co_await life(m_platform.confirmStop(
            QStringLiteral("Switch streams while paused?"),
            QStringLiteral("%1 stays paused with its event open. Switch back to it to resume.").arg(m_selectedStream->title),
            QStringLiteral("Stay"), QStringLiteral("Switch")));
        // Things can change while the dialog is open, so a yes counts only if the console is still
        // off air and still on the stream the question was about.
        if (!sure || onAir() || !m_selectedStream || m_selectedStream->uuid != paused)
            co_return;
        // The open event is kept under its stream's uuid. take removes it again on the way back,
        // so after a switch it is held either here or in m_currentEvent, not in both.
        if (m_currentEvent && m_currentEvent->isOpen())
            m_pausedEvents.insert(paused, *m_currentEvent);
    }
    m_auth.rememberStreamUuid(found->uuid);
    m_selectedStream = found;
    // Back to a stream paused here, Go live resumes its event, and says so.
    m_currentEvent = m_pausedEvents.contains(found->uuid) ? std::optional(m_pausedEvents.take(found->uuid)) : std::nullopt;
    // Emptied before notify, so the old stream's items are not drawn under the new stream's name
    // while the new lists load.
    m_galleryItems.clear();
    m_libraryAssets.clear();
    m_resumePending = found->isLive() || m_currentEvent.has_value();
    errorText.reset();
    statusText = QStringLiteral("Switched to %1.").arg(found->title);
    notify(kEveryPart);

    // The old tracks have to leave the mixer before loadStreamContent restores the new stream's
    // queue into it.
    co_await life(mixer.clearTracks());
    co_await life(loadStreamContent(found->uuid));
}

// The selected stream's library and gallery, then its saved playlist.
QCoro::Task<> ConsoleController::loadStreamContent(QString streamUuid)
{
    const Lifeline life(this);
    // Both refreshes read m_selectedStream, and only the queue uses the uuid passed in, so the
    // stream must be selected before this is called.
    co_await life(_refreshLibrary());
    co_await life(_refreshGallery());
    co_await life(_restoreSavedQueue(streamUuid));
}

void ConsoleController::_onMixer()
{
    const MessageScope messages(*this, kLastingMessage);
    const MixerDrawn drawn{mixer.tracks,          mixer.inputs,        mixer.outputs,  mixer.selectedInputId,
                           mixer.selectedOutputId, mixer.micPermission, mixer.engineReady, mixer.micArmed,
                           mixer.recording};
    ConsoleParts parts;
    // The snapshot is compared with the one last drawn, so a change signal that altered none of
    // these values redraws nothing. A new track list touches both the desk and the library.
    if (drawn != m_mixerDrawn)
        parts |= ConsolePart::desk;
    if (drawn.tracks != m_mixerDrawn.tracks)
        parts |= ConsolePart::library;
    // Go live's blocker, and the top bar's REC in the Advance workspace.
    if (drawn.engineReady != m_mixerDrawn.engineReady || drawn.micArmed != m_mixerDrawn.micArmed
        || drawn.recording != m_mixerDrawn.recording)
        parts |= ConsolePart::broadcast;
    m_mixerDrawn = drawn;
    if (!mixer.recording && m_recordingSince) {
        m_recordingSince.reset(); // stopped, or failed on its own
        tickWhileNeeded();
    }
    if (const auto dropped = mixer.takeDropoutNotice())
        showNotice(*dropped, std::chrono::seconds(6));
    // Only texts that sound like trouble are taken over; routine mixer messages would otherwise
    // replace the status set by the console.
    if (mixer.statusMessage && _isMixerOperatorAlert(*mixer.statusMessage))
        statusText = *mixer.statusMessage;
    // The engine's error is taken when it is new: one that stands in the bridge must not
    // cover every later message. When it is over, it leaves the line it was given.
    if (mixer.errorMessage != m_mixerError) {
        // exchange stores the new engine error and hands back the old one. If the old was A and
        // the engine now has none, errorText is cleared only while it still reads A; a message set
        // since by something else stays.
        const std::optional<QString> before = std::exchange(m_mixerError, mixer.errorMessage);
        if (mixer.errorMessage && !mixer.errorMessage->contains(QLatin1String("unsupported type")))
            errorText = mixer.errorMessage;
        else if (errorText && errorText == before)
            errorText.reset();
    }
    notify(parts);
}

bool ConsoleController::_isMixerOperatorAlert(const QString &text)
{
    static const QStringList alerts = {QStringLiteral("fail"),       QStringLiteral("could not"),
                                       QStringLiteral("not found"),  QStringLiteral("permission"),
                                       QStringLiteral("denied"),     QStringLiteral("unavailable")};
    const QString lower = text.toLower();
    // These are substrings of the lower-cased text, so “fail” also catches “Failed” and “failure”.
    return std::any_of(alerts.begin(), alerts.end(), [&](const QString &alert) { return lower.contains(alert); });
}

QString ConsoleController::clockText(qint64 seconds)
{
    // 125 seconds give “02:05”. 3725 seconds give 62 minutes, taken modulo 60 as 02, then 05
    // seconds, and the hour is put in front: “1:02:05”.
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return seconds < 3600 ? minutesSeconds : QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutesSeconds);
}

QString ConsoleController::_clock() const
{
    return clockText(m_elapsed.count());
}

std::optional<QString> ConsoleController::_listenUrl() const
{
    if (m_currentEvent && m_currentEvent->url)
        return m_currentEvent->url;
    if (m_selectedStream && m_selectedStream->listenUrl)
        return m_selectedStream->listenUrl;
    if (m_home && m_home->organization)
        return m_home->organization->publicChannelUrl();
    return std::nullopt;
}

std::optional<qint64> ConsoleController::_openEventId() const
{
    // The event held here may no longer be open, so having one is not enough to yield an id.
    if (m_currentEvent && m_currentEvent->isOpen())
        return m_currentEvent->id;
    return std::nullopt;
}

bool ConsoleController::_galleryReady() const
{
    return _openEventId() || onAir() || m_resumePending;
}

// ---- tour ------------------------------------------------------------------------------

QCoro::Task<> ConsoleController::_maybeShowTour()
{
    if (m_tourOffered)
        co_return;
    // Set before the wait, so a second call made while the flag is being read does not offer the
    // tour again.
    m_tourOffered = true;
    const Lifeline life(this);
    bool completed = true;
    try {
        completed = co_await life(tutorialStore.isCompleted());
    } catch (const std::exception &) {
        // An unreadable flag is no reason to interrupt the operator with the tour.
    }
    if (completed)
        co_return;
    m_tourVisible = true;
    notify(ConsolePart::frame);
}

QCoro::Task<> ConsoleController::_finishTour()
{
    const Lifeline life(this);
    // Saved before the tour is hidden: if saving throws, the tour stays visible and the workspace
    // is unchanged.
    co_await life(tutorialStore.markCompleted());
    m_tourVisible = false;
    m_workspace = StudioWorkspace::live;
    notify(ConsolePart::frame);
}

void ConsoleController::showWorkspace(StudioWorkspace shown)
{
    if (m_workspace == shown)
        return;
    m_workspace = shown;
    notify(ConsolePart::frame);
}

void ConsoleController::showTour()
{
    m_tourVisible = true;
    notify(ConsolePart::frame);
}

// Scopes in coroutines can end in another order than they began, so each keeps the position of its
// own tag and erases just that one. The container must therefore keep positions valid while other
// tags come and go.
ConsoleController::MessageScope::MessageScope(ConsoleController &c, MessageTag tag)
    : m_owner(&c)
    , m_at(c.m_messageTags.insert(c.m_messageTags.end(), tag))
{
}

ConsoleController::MessageScope::~MessageScope()
{
    if (m_owner)
        m_owner->m_messageTags.erase(m_at);
}

void ConsoleController::notify(ConsoleParts parts)
{
    // An error gets its tag once, when its text first differs from the last one tagged. Later
    // calls under another scope leave it with its workspace as long as the text stays the same,
    // and a cleared error drops its tag.
    if (errorText != m_taggedError) {
        m_taggedError = errorText;
        const MessageTag tag = m_messageTags.empty() ? MessageTag{false, std::nullopt} : m_messageTags.back();
        m_errorWorkspace = errorText ? tag.workspace : std::nullopt;
        m_errorPassing = errorText && tag.passing;
    }
    // The message fields are open to everyone; what they held when last drawn tells.
    const Announced now{errorText, statusText, m_errorWorkspace, m_busy, _galleryReady()};
    if (now.error != m_announced.error || now.status != m_announced.status
        || now.errorWorkspace != m_announced.errorWorkspace)
        parts |= ConsolePart::broadcast;
    // The busy state touches three parts, so callers that flip m_busy can pass no parts at all and
    // still have them updated.
    if (now.busy != m_announced.busy)
        parts |= ConsolePart::broadcast | ConsolePart::library | ConsolePart::desk;
    if (now.galleryReady != m_announced.galleryReady)
        parts |= ConsolePart::library;
    // Stored before the signals go out, so a slot that calls notify again compares with the
    // present state and does not set off the same signals a second time.
    m_announced = now;
    // The frame first: a workspace it makes is filled by the screen as it is made.
    if (parts & ConsolePart::frame)
        emit frameChanged();
    if (parts & ConsolePart::broadcast)
        emit broadcastChanged();
    if (parts & ConsolePart::library)
        emit libraryChanged();
    if (parts & ConsolePart::board)
        emit boardChanged();
    if (parts & ConsolePart::desk)
        emit deskChanged();
}

ConsoleController::ShownMessage ConsoleController::messageIn(StudioWorkspace shown) const
{
    // An error with no workspace shows in all of them. One tied to a workspace shows there alone,
    // and the others go on showing the status text; the flag returned tells an error from a
    // status.
    if (errorText && (!m_errorWorkspace || *m_errorWorkspace == shown))
        return {*errorText, true};
    return {statusText, false};
}

void ConsoleController::_boardActed()
{
    // Only an error tagged as passing goes away when the operator acts on the board; one raised
    // under a lasting tag stays until something else clears it.
    if (!errorText || !m_errorPassing)
        return;
    errorText.reset();
    notify({});
}

} // namespace korvel
