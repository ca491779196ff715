// The scripture board's listening half: the room's speech, through the recogniser and
// the spoken reference parser, proposes references that go on the listen page unless
// the operator dismisses them.
#include "console/scripture_board.h"

#include "broadcast/mixer_bridge.h"
#include "media/learned_voices.h"
#include "media/speech_model_download.h"
#include "platform/file_picker.h"
#include "platform/platform_error.h"
#include "platform/preferences.h"
#include "platform/system_texts.h"
#include "scripture/spoken_reference.h"
#include "scripture/verse_navigation.h"
#include "scripture/written_reference.h"
#include "services/async.h"

#include <QFileInfo>

namespace korvel {

namespace {

// Also the neutral line that _withdrawPending and _dismissPendingListen go back to once a proposal
// is gone.
const QString kListeningStatus = QStringLiteral("Listening for scripture references…");
const QString kRetrying = QStringLiteral("Could not start speech recognition. Retrying…");

} // namespace

SpeechListenOptions scriptureSpeechListenOptions()
{
    return SpeechListenOptions{};
}

// Matching is done on the lower-cased text, so each marker must itself be written in lower case.
// fireWatchdog asks this so that its hint does not cover a line saying why no speech arrives.
bool scriptureStatusIsDiagnostic(const QString &text)
{
    const QString lower = text.toLower();
    // The markers are UTF-16 because the curly apostrophe lies outside Latin-1. Both apostrophes
    // are listed, since “isn’t” and “isn't” are different strings to contains().
    for (const char16_t *marker : {u"permission denied", u"isn’t reaching", u"isn't reaching", u"is silent",
                                   u"could not enable"}) {
        if (lower.contains(QString::fromUtf16(marker)))
            return true;
    }
    return false;
}

// Either flag counts as on, so a press while the recogniser still reports listening stops it, even
// when no session is held. Turning on sets all the session's state before the first listen call is
// awaited.
QCoro::Task<> ScriptureBoard::_toggleListen()
{
    const Lifeline life(this);
    if (listenSession || listening) {
        co_await life(_stopListenSession());
        co_return;
    }
    // Setup is tried again at each turn-on until it has succeeded. _initSpeech reports failure
    // through speechAvailable and not by throwing, so the field is read again after the await.
    if (!speechAvailable) {
        co_await life(_initSpeech());
        if (!speechAvailable) {
            statusLine = speechUnavailableText();
            notify();
            co_return;
        }
    }
    // Must be set before _beginListenSession, which returns at once without a session. The status
    // and result handlers read it too, and they can run while the listen call is awaited.
    listenSession = true;
    heardSomething = false;
    listening = true;
    transcript.clear();
    transcriptFinal = false;
    statusLine = kListeningStatus;
    notify();
    _armWatchdog();
    co_await life(_beginListenSession());
}

// Leaves its outcome in speechAvailable and, on failure, a reason in statusLine; a standard
// exception ends here. It may run more than once, which the unique connections allow.
QCoro::Task<> ScriptureBoard::_initSpeech()
{
    const Lifeline life(this);
    SpeechRecognizer &speech = m_speech;
    // Statuses and errors reach the board that is shown; each board connects once.
    connect(&speech, &SpeechRecognizer::error, this, &ScriptureBoard::_onSpeechError, Qt::UniqueConnection);
    connect(&speech, &SpeechRecognizer::status, this, &ScriptureBoard::_onSpeechStatus, Qt::UniqueConnection);
    if (m_mixer)
        speech.setAudioSource(m_mixer.data());
    try {
        const bool available = co_await life(speech.initialize());
        speechAvailable = available;
        if (!available)
            statusLine = speechUnavailableText();
    } catch (const std::exception &) {
        speechAvailable = false;
        statusLine = speechNotHereText();
    }
    notify();
}

// Starts one round of listening, both for the first utterance and for each restart from
// fireRestart. A start that fails while the session is on leads to another scheduled try, so the
// session outlives single failures.
QCoro::Task<> ScriptureBoard::_beginListenSession()
{
    if (!speechAvailable || !listenSession)
        co_return;
    const Lifeline life(this);
    SpeechRecognizer &speech = m_speech;
    // This runs again at every restart. Without UniqueConnection each round would add a
    // connection, and one result would then be handled several times.
    connect(&speech, &SpeechRecognizer::result, this, &ScriptureBoard::_onSpeechResult, Qt::UniqueConnection);
    if (m_mixer)
        speech.setAudioSource(m_mixer.data());
    try {
        co_await life(speech.listen(scriptureSpeechListenOptions()));
        // The session may have ended while listen() was awaited. Whoever ended it has already
        // written the status line, so nothing is touched here.
        if (!listenSession)
            co_return;
        // listen() can come back without an exception and still not be listening; that is handled
        // like a failed start.
        if (!speech.isListening()) {
            statusLine = kRetrying;
            notify();
            _scheduleListenRestart();
            co_return;
        }
        listening = true;
        // A waiting proposal keeps its “Heard: …” line, so the operator still sees what is about
        // to be shown.
        if (!pendingRef)
            statusLine = kListeningStatus;
    } catch (const std::exception &) {
        // Within a session the failure is passing and a retry follows. After the session has ended
        // nobody will retry, so the line points to typing instead.
        if (listenSession) {
            statusLine = kRetrying;
            _scheduleListenRestart();
        } else {
            listening = false;
            statusLine = QStringLiteral("Could not start speech recognition. Type a reference instead.");
        }
    }
    notify();
}

// The flag merges requests: when “notListening” is followed by “done” for the same utterance, the
// second finds restartScheduled set and leaves the timer alone.
void ScriptureBoard::_scheduleListenRestart()
{
    if (!listenSession || restartScheduled)
        return;
    restartScheduled = true;
    m_restartTimer->start();
}

void ScriptureBoard::fireRestart()
{
    // Cleared before anything else, because _beginListenSession may need to schedule the next try
    // and would be refused while the flag is set.
    restartScheduled = false;
    // Both conditions can have changed during the wait: the session may be over, or the recogniser
    // may already be listening again.
    if (listenSession && !m_speech.isListening())
        run(_beginListenSession());
}

void ScriptureBoard::_armWatchdog()
{
    m_watchdogTimer->start();
}

// Gives a hint when the session has heard no words by the time the watchdog fires. The first words
// set heardSomething and stop the timer in _handleHeardWords.
void ScriptureBoard::fireWatchdog()
{
    if (!listenSession || heardSomething || scriptureStatusIsDiagnostic(statusLine))
        return;
    statusLine = QStringLiteral("Listening — speak a reference like “John 3 16”, or type one.");
    notify();
}

void ScriptureBoard::_onSpeechStatus(const QString &status)
{
    // During a session the pauses between utterances leave “listening” true, so the board does not
    // flicker between on and off. Only outside a session does another status turn it off.
    if (status == QLatin1String("listening")) {
        listening = true;
        if (listenSession && !pendingRef)
            statusLine = kListeningStatus;
    } else if (listenSession) {
        // The recogniser stops after each utterance; the session listens again.
        if (status == QLatin1String("notListening") || status == QLatin1String("done"))
            _scheduleListenRestart();
        // No field that is shown has changed here, so there is nothing to notify.
        return;
    } else {
        listening = false;
    }
    notify();
}

void ScriptureBoard::_onSpeechResult(const QString &words, bool final)
{
    _handleHeardWords(words, final);
}

// Turns one reading into at most one proposal. Partials of five characters or fewer propose
// nothing: “Job 3” waits for its final, while the partial “Job 38” has six and may be offered. An
// empty partial changes nothing.
void ScriptureBoard::_handleHeardWords(const QString &words, bool final)
{
    const QString heard = words.trimmed();
    // A final without words: what the partials named was not said after all.
    if (heard.isEmpty() && final && pendingRef && m_pendingFromPartial) {
        _withdrawPending();
        notify();
    }
    if (heard.isEmpty())
        return;
    heardSomething = true;
    m_watchdogTimer->stop();
    // Words arriving outside a session do not touch the transcript, but they are still parsed
    // below and can propose a reference.
    if (listenSession) {
        transcript = heard;
        transcriptFinal = final;
    }
    // whisper writes "Psalm 119:105"; the spoken rules read the words a reader says.
    std::optional<QString> reference = parseSpokenReference(spokenFromWritten(heard));
    // A passage the Bible does not have was misheard: it is never offered.
    if (reference && !parseScriptureRef(*reference))
        reference.reset();
    // A passage only a partial reading named waits on the readings after it: once they no
    // longer name it, the recogniser has heard the words otherwise.
    if (pendingRef && m_pendingFromPartial && reference != pendingRef)
        _withdrawPending();
    // A short partial is still becoming words.
    if (reference && (final || heard.size() > 5))
        _offerConfirm(*reference, final);
    notify();
}

// Keeps at most one proposal waiting. A new reference replaces the old one and starts the wait
// afresh, while a repeated one only updates how sure the reading is.
void ScriptureBoard::_offerConfirm(const QString &reference, bool final)
{
    if (pendingRef == reference) {
        // The flag can go from true to false but not back: a partial “John 3:16” sets it, the
        // final clears it, and a later partial of the same passage leaves it cleared.
        m_pendingFromPartial = m_pendingFromPartial && !final;
        // m_confirmDue means the wait ran out while only partials had named the passage. The final
        // then shows it at once, and the exchange makes sure that happens a single time.
        if (!m_pendingFromPartial && std::exchange(m_confirmDue, false))
            fireConfirm();
        return; // already waiting; its timer keeps running
    }
    // Skips the passage the operator dismissed and the one already shown, which readers are likely
    // to say again. With no current cue the second comparison is false.
    if (_sameScriptureRef(reference, declinedRef)
        || _sameScriptureRef(reference, currentCue ? std::optional(currentCue->ref) : std::nullopt))
        return;
    m_confirmTimer->stop();
    pendingRef = reference;
    m_pendingFromPartial = !final;
    m_confirmDue = false;
    // A second copy beside pendingRef lets fireConfirm see whether the proposal it was started for
    // is still the one waiting.
    m_confirmRef = reference;
    statusLine = QStringLiteral("Heard: ") + reference;
    m_confirmTimer->start();
    notify();
}

void ScriptureBoard::fireConfirm()
{
    // The proposal was withdrawn, dismissed or replaced since the wait began, so this call no
    // longer has anything to show.
    if (pendingRef != m_confirmRef)
        return;
    // Where the final is a reading of its own (whisper's), a partial only proposes.
    if (m_pendingFromPartial && m_speech.readsFinals()) {
        // The proposal stays pending. Either the matching final calls back through _offerConfirm,
        // or a reading that no longer names the passage withdraws it.
        m_confirmDue = true;
        return;
    }
    run(_show(m_confirmRef, true));
}

// Shows the proposal without waiting for the timer or for a final. pendingRef is emptied before
// _show starts, so a fireConfirm that still arrives finds no match and the passage is not cued
// twice.
void ScriptureBoard::confirmPending()
{
    if (!pendingRef)
        return;
    m_confirmTimer->stop();
    const QString reference = *std::exchange(pendingRef, std::nullopt);
    run(_show(reference));
}

// Compares text, not parsed passages: “john 3:16 ” equals “John 3:16”, but another spelling of the
// same verse does not. An empty second reference equals nothing.
bool ScriptureBoard::_sameScriptureRef(const QString &a, const std::optional<QString> &b)
{
    return b && a.trimmed().toLower() == b->trimmed().toLower();
}

// Unlike a dismissal this leaves declinedRef alone, so the same passage can be offered again when
// it is really spoken. Callers do the notifying.
void ScriptureBoard::_withdrawPending()
{
    m_confirmTimer->stop();
    pendingRef.reset();
    statusLine = kListeningStatus;
}

// Remembers the passage as declined, so that the next reading of the same words does not bring it
// straight back through _offerConfirm.
void ScriptureBoard::_dismissPendingListen()
{
    m_confirmTimer->stop();
    if (pendingRef)
        declinedRef = std::exchange(pendingRef, std::nullopt);
    // Only lines about a reference are replaced. A message about the microphone or the recogniser
    // stays, since dismissing a verse does not settle it.
    const QString lower = statusLine.toLower();
    if (lower.contains(QLatin1String("could not find")) || lower.contains(QLatin1String("could not show"))
        || lower.startsWith(QLatin1String("heard:")) || lower.startsWith(QLatin1String("showing ")))
        statusLine = kListeningStatus;
    notify();
}

// Sorts errors into passing ones, which leave the session on, and fatal ones, which end it. An
// error counts as fatal when the recogniser calls it permanent or when its text holds one of the
// markers.
void ScriptureBoard::_onSpeechError(const QString &message, bool permanent)
{
    if (!listenSession)
        return;
    const QString m = message.toLower();
    bool fatal = permanent;
    for (const char *marker : {"permission", "not_allowed", "disabled", "recognizer_disabled", "language_not_supported",
                               "language_unavailable", "audio_error"})
        fatal = fatal || m.contains(QLatin1String(marker));
    if (!fatal) {
        // The recogniser's next status restarts listening.
        if (!pendingRef)
            statusLine = kListeningStatus;
        notify();
        return;
    }
    // Cleared before cancel() is started, so a “notListening” status caused by the cancelling
    // finds no session and schedules no restart.
    listenSession = false;
    m_restartTimer->stop();
    restartScheduled = false;
    m_watchdogTimer->stop();
    spawn(m_speech.cancel());
    listening = false;
    transcript.clear();
    transcriptFinal = false;
    heardSomething = false;
    statusLine = _humanSpeechError(m);
    notify();
}

// Expects text already in lower case, as _onSpeechError passes it. The order decides mixed
// messages: “recognizer: audio_error” gives the disabled text, because “recognizer” is tested
// before “audio”.
QString ScriptureBoard::_humanSpeechError(const QString &m)
{
    if (m.contains(QLatin1String("permission")) || m.contains(QLatin1String("not_allowed")))
        return speechDeniedText();
    if (m.contains(QLatin1String("disabled")) || m.contains(QLatin1String("recognizer")))
        return speechDisabledText();
    if (m.contains(QLatin1String("language")))
        return QStringLiteral("English (US) speech recognition is not available. Type a reference instead.");
    if (m.contains(QLatin1String("audio")))
        return QStringLiteral("Could not access the microphone for speech (it may be in use by the mixer). Type a "
                              "reference, or stop the mic and try again.");
    return QStringLiteral("Speech recognition failed. Type a reference instead.");
}

QCoro::Task<> ScriptureBoard::_stopListenSession()
{
    const Lifeline life(this);
    // The session ends before stop() is awaited, otherwise the recogniser's closing status would
    // schedule a restart in the middle of stopping.
    listenSession = false;
    m_restartTimer->stop();
    restartScheduled = false;
    m_watchdogTimer->stop();
    heardSomething = false;
    try {
        co_await life(m_speech.stop());
    } catch (const std::exception &) {
        // Stopping is best effort; the session is over either way.
    }
    _unbindMixerSpeech();
    listening = false;
    transcript.clear();
    transcriptFinal = false;
    statusLine = currentCue ? QStringLiteral("Showing ") + currentCue->ref + QStringLiteral(" on listen")
                            : QStringLiteral("Speech recognition off");
    notify();
}

void ScriptureBoard::_unbindMixerSpeech()
{
    if (m_mixer)
        spawn(m_mixer->stopScriptureListen());
}

// ---- voices ----------------------------------------------------------------------------

void ScriptureBoard::restoreVoice()
{
    if (!m_mixer)
        return;
    const QString kept = m_mixer->preferences().text(voiceKey).value_or(QString());
    const std::optional<LearnedVoice> voice = LearnedVoices().find(kept);
    voiceId = voice ? voice->id : QString();
    // Before the model loads this only notes the voice; a voice that no longer loads is
    // reported when it is chosen again, and the recogniser falls back to any voice.
    QPointer<ScriptureBoard> self(this);
    // The callback may run after the board is gone, hence the QPointer. It clears only voiceId;
    // the stored preference is not touched.
    spawn(m_speech.setVoice(voice ? voice->adaptation : QString()), [self](const QString &) {
        if (self)
            self->voiceId.clear();
    });
}

// An id that is not found selects any voice, by way of an empty adaptation. When loading fails,
// voiceId keeps its former value, and that value is what gets stored below.
QCoro::Task<> ScriptureBoard::chooseVoice(QString id)
{
    const Lifeline life(this);
    const std::optional<LearnedVoice> voice = LearnedVoices().find(id);
    // Arguments of a coroutine awaited here are named: GCC 12 destroys a temporary one twice.
    const QString adaptation = voice ? voice->adaptation : QString();
    try {
        co_await life(m_speech.setVoice(adaptation));
        voiceId = voice ? voice->id : QString();
        statusLine = voice ? QStringLiteral("Listening for %1’s voice.").arg(voice->name)
                           : QStringLiteral("Listening for any voice.");
    } catch (const PlatformError &) {
        statusLine = QStringLiteral("That voice could not be loaded; the recogniser still listens as before. "
                                    "Train the voice again.");
    }
    if (m_mixer) {
        if (voiceId.isEmpty())
            m_mixer->preferences().remove(voiceKey);
        else
            m_mixer->preferences().setText(voiceKey, voiceId);
    }
    notify();
}

// A voice in use is first swapped for any voice, so the recogniser has let go of it before it is
// removed. chooseVoice does not throw for a voice that fails to load; an unchanged voiceId is the
// sign.
QCoro::Task<> ScriptureBoard::forgetVoice(QString id)
{
    const Lifeline life(this);
    const std::optional<LearnedVoice> voice = LearnedVoices().find(id);
    if (!voice)
        co_return;
    const QString anyVoice;
    if (voiceId == id)
        co_await life(chooseVoice(anyVoice));
    if (voiceId == id) {
        notify(); // still in use: chooseVoice said why
        co_return;
    }
    statusLine = LearnedVoices().remove(id) ? QStringLiteral("%1’s voice is removed from this computer.").arg(voice->name)
                                            : QStringLiteral("%1’s voice could not be removed.").arg(voice->name);
    notify();
}

// ---- the speech model -----------------------------------------------------------------

void ScriptureBoard::followSpeechModelDownload()
{
    // Call this once for each board. Two of the handlers are lambdas, which Qt cannot connect
    // uniquely, so a second call would run them twice. With the board as context, the connections
    // end when it is deleted.
    connect(m_download, &SpeechModelDownload::progress, this, &ScriptureBoard::showDownloadProgress);
    connect(m_download, &SpeechModelDownload::finished, this, [this] {
        speechModelArrived(QStringLiteral("Better hearing is on: the speech model is downloaded."));
    });
    connect(m_download, &SpeechModelDownload::failed, this, [this](const QString &text) {
        hearing = Hearing::failed;
        hearingText = text;
        notify();
    });
}

void ScriptureBoard::showDownloadProgress(qint64 received, qint64 total)
{
    hearing = Hearing::downloading;
    modelReceived = received;
    modelTotal = total;
    // Integer division rounds down, so 199 of 200 bytes reads 99 %. An unknown total of zero or
    // less gives 0 instead of a division by zero.
    const int percent = total > 0 ? int(received * 100 / total) : 0;
    hearingText = QStringLiteral("Downloading the speech model… %1 % (%2 of %3 MB)")
                      .arg(percent)
                      .arg(SpeechModel::megabytes(received))
                      .arg(SpeechModel::megabytes(total));
    notify();
}

void ScriptureBoard::checkSpeechModel()
{
    // A download started from an earlier board is still under way.
    if (m_download->isRunning()) {
        showDownloadProgress(m_download->received(), m_download->total());
        return;
    }
    // The recogniser may hold another model than the one to read with: a file that has
    // gone, or none where a download finished while no board was shown.
    run(m_speech.reloadModel());
    const Preferences preferences;
    // Asked apart from “ready”, because a chosen file can be gone while another model is still
    // found. That makes four cases, each with its own text below.
    const QString lost = SpeechModel::lostFile(preferences);
    const bool ready = !SpeechModel::locate(preferences).isEmpty();
    hearing = ready ? Hearing::ready : Hearing::missing;
    if (!lost.isEmpty()) {
        const QString name = QFileInfo(lost).fileName();
        hearingText = ready
            ? QStringLiteral("The model file you chose (%1) can no longer be found, so listening uses the speech "
                             "model on this computer.").arg(name)
            : QStringLiteral("The model file you chose (%1) can no longer be found. Listening still works; download "
                             "the speech model or choose the file again to hear better.").arg(name);
    } else {
        hearingText = ready ? QString()
                            : QStringLiteral("Listening works as it is. The speech model makes it hear references "
                                             "more reliably; it is kept on this computer.");
    }
    notify();
}

void ScriptureBoard::downloadSpeechModel()
{
    if (!m_download->isRunning())
        m_download->start(modelKind); // its first progress says so
}

// checkSpeechModel then works the state out afresh, so an earlier model that is still in place
// shows as ready again.
void ScriptureBoard::cancelSpeechModelDownload()
{
    m_download->cancel();
    checkSpeechModel();
}

QCoro::Task<> ScriptureBoard::chooseSpeechModelFile()
{
    const Lifeline life(this);
    auto picking = pickFile(PickKind::custom, {QStringLiteral("bin")});
    const std::optional<PickedFile> picked = co_await life(std::move(picking));
    if (!picked)
        co_return;
    // Checked before the download or the preferences are touched, so a wrong file costs nothing
    // but a message.
    if (SpeechModel::status(picked->path) != SpeechModel::Status::Ready) {
        hearingText = QStringLiteral("“%1” is not a speech model, so nothing was changed. Choose a speech model "
                                     "file (.bin), or download the speech model.").arg(picked->name);
        notify();
        co_return;
    }
    // A download left running would later report its own finish and replace the text about the
    // chosen file.
    m_download->cancel();
    Preferences preferences;
    // Stored before speechModelArrived, so the choice is already in the preferences when the
    // reload begins.
    SpeechModel::useFile(preferences, picked->path);
    speechModelArrived(QStringLiteral("Better hearing is on: listening uses %1.").arg(picked->name));
}

void ScriptureBoard::speechModelArrived(const QString &text)
{
    hearing = Hearing::ready;
    hearingText = text;
    notify();
    // Listening goes on; the recogniser reads with the model from the next utterance.
    run(m_speech.reloadModel());
}

} // namespace korvel
