#pragma once

#include "console/board_controller.h"
#include "media/speech_model.h"
#include "media/speech_recognizer.h"
#include "models/service_records.h"
#include "scripture/book_completion.h"

#include <QPointer>
#include <QTimer>

#include <optional>

namespace korvel {

class MixerBridge;
class SpeechModelDownload;

// Built for each listen request.
SpeechListenOptions scriptureSpeechListenOptions();
// A status that explains why nothing is heard (a denied permission, a silent mic): the
// listening hint must not replace it.
bool scriptureStatusIsDiagnostic(const QString &text);

// Puts a Bible passage on the listeners' listen page, steps it verse by verse and takes
// it off again; the reference is typed (with book completion), picked from suggestions,
// or heard in the room through speech recognition.
class ScriptureBoard : public BoardController
{
    Q_OBJECT
public:
    // `speech` is the process's recogniser unless a caller brings its own.
    ScriptureBoard(ApiClient &api, QString streamUuid, LiveBoardSync &sync, MixerBridge &mixer,
                   SpeechRecognizer *speech = nullptr, QObject *parent = nullptr);
    ~ScriptureBoard() override;

    // ---- state ----
    // The reference field's text; a view shows it with the caret at its end whenever the
    // board replaces it.
    QString query;
    QList<ScriptureSuggestion> suggestions;
    int highlightedIndex = -1;
    std::optional<ScriptureCue> currentCue;
    QString inlineHint;
    qsizetype lastQueryLength = 0;

    bool speechAvailable = false;
    bool listenSession = false;
    bool listening = false;
    bool restartScheduled = false;
    std::optional<QString> pendingRef;
    std::optional<QString> declinedRef;
    QString transcript;
    bool transcriptFinal = false;
    bool heardSomething = false;
    // The learned voice the recogniser listens for (its id); empty: any voice.
    QString voiceId;
    static inline const QString voiceKey = QStringLiteral("studio_desktop.speech_voice");

    // The speech model that makes the recogniser hear better: there, missing, coming, or
    // its download failed. `hearingText` is what the operator is told; empty: nothing.
    enum class Hearing { ready, missing, downloading, failed };
    Hearing hearing = Hearing::ready;
    QString hearingText;
    qint64 modelReceived = 0;
    qint64 modelTotal = 0;
    // The model "Better hearing" downloads.
    SpeechModelKind modelKind = SpeechModel::recommended();

    bool suggestTimerActive() const { return m_suggestTimer->isActive(); }
    bool confirmTimerActive() const { return m_confirmTimer->isActive(); }
    bool restartTimerActive() const { return m_restartTimer->isActive(); }
    bool watchdogTimerActive() const { return m_watchdogTimer->isActive(); }

    // ---- operations ----
    // Loads what the listen page shows; then keeps in step with the song board.
    void start();
    QCoro::Task<> _hydrate();
    // The operator changed the field's text; `caretAtEnd` when nothing is selected and
    // the caret follows the last character.
    void _onQueryChanged(const QString &text, bool caretAtEnd);
    // The field's text changed by other means than the operator's edit: taken as it is,
    // without completion or suggestions.
    void noteQuery(const QString &text) { query = text; }
    void _scheduleSuggest(const QString &text);
    // Tab or Right: takes the completion the ghost shows.
    bool _acceptInlineCompletion(FieldCaret caret, bool requireCaretAtEnd = false);
    // Tab with no completion: the highlighted (or first) suggestion goes into the field.
    bool takeSuggestion();
    // Up and Down through the suggestions; false when there are none.
    bool moveHighlight(int step);
    bool dismissSuggestions();
    // Return: shows the highlighted suggestion, the first, or what is typed.
    void _submit();
    QCoro::Task<> _show(std::optional<QString> reference = std::nullopt, bool fromListening = false);
    QCoro::Task<> _clear();
    QCoro::Task<> _nudgeVerse(bool forward);
    std::optional<QString> _navBaseRef() const;
    std::optional<QString> _nextVerseTarget() const;
    std::optional<QString> _prevVerseTarget() const;

    // Listening
    QCoro::Task<> _toggleListen();
    QCoro::Task<> _initSpeech();
    QCoro::Task<> _beginListenSession();
    void _scheduleListenRestart();
    void _armWatchdog();
    void _onSpeechStatus(const QString &status);
    void _onSpeechResult(const QString &words, bool final);
    void _handleHeardWords(const QString &words, bool final);
    void _offerConfirm(const QString &reference, bool final);
    void _withdrawPending();
    // The heard reference the operator took at once ("Show").
    void confirmPending();
    static bool _sameScriptureRef(const QString &a, const std::optional<QString> &b);
    void _dismissPendingListen();
    void _onSpeechError(const QString &message, bool permanent);
    static QString _humanSpeechError(const QString &lowerMessage);
    QCoro::Task<> _stopListenSession();
    // Listens for a learned voice, or for any voice (empty id); kept for the next start.
    QCoro::Task<> chooseVoice(QString id);
    // Removes a learned voice from this computer; listening goes on for any voice.
    QCoro::Task<> forgetVoice(QString id);
    void _unbindMixerSpeech();

    // Looks again for the model to read with (a chosen file may have gone, a download
    // may be under way).
    void checkSpeechModel();
    void downloadSpeechModel();
    void cancelSpeechModelDownload();
    // "Use a model file…": a file that is not a model is refused and changes nothing.
    QCoro::Task<> chooseSpeechModelFile();

private:
    void forgetCue() override;
    void setQuery(const QString &text);
    void applyInlineHint(const QString &text, bool grew, bool caretAtEnd);
    std::optional<QString> typedOverCompletion(const QString &text, bool caretAtEnd);
    void fireSuggest();
    QCoro::Task<> search(QString query, quint64 ticket);
    void fireConfirm();
    void fireRestart();
    void fireWatchdog();
    void restoreVoice();

    void followSpeechModelDownload();
    void showDownloadProgress(qint64 received, qint64 total);
    void speechModelArrived(const QString &text);

    QPointer<MixerBridge> m_mixer;
    SpeechModelDownload *m_download; // the process's
    SpeechRecognizer &m_speech;
    QString m_suggestText;
    quint64 m_suggestTicket = 0;
    QString m_confirmRef;
    // A completion the board put into the field, which the operator's next letters take
    // over as an address bar's do: what was typed, the field as completed, and the letters
    // it added that are still to be typed over.
    struct CompletionTail {
        QString typed;
        QString completed;
        QString added;
    };
    std::optional<CompletionTail> m_tail;
    // The operator typed something else over a completion: the field is not completed
    // again while it begins so.
    QString m_declined;
    bool m_pendingFromPartial = false; // no final reading has named it yet
    bool m_confirmDue = false;         // its wait is over; it waits on the final reading

    // Children with names, so that a test can find them and need not wait 8 s.
    QTimer *m_suggestTimer;
    QTimer *m_confirmTimer;
    QTimer *m_restartTimer;
    QTimer *m_watchdogTimer;
};

} // namespace korvel
