#pragma once

#include "models/service_records.h"
#include "platform/speech_recognizer.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvel {

class ApiClient;
class ElidedLabel;
class LiveBoardSync;
class MixerBridge;
class TapRow;

// Built for each listen request.
SpeechListenOptions scriptureSpeechListenOptions();
// A status that explains why nothing is heard (a denied permission, a silent mic): the
// listening hint must not replace it.
bool scriptureStatusIsDiagnostic(const QString &text);

// Puts a Bible passage on the listeners' listen page, steps it verse by verse and takes
// it off again; the reference is typed (with book completion), picked from suggestions,
// or heard in the room through speech recognition.
class ScripturePanel : public QFrame
{
    Q_OBJECT
public:
    // `speech` is the process's recogniser unless a caller brings its own.
    ScripturePanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, MixerBridge &mixer,
                   SpeechRecognizer *speech = nullptr, QWidget *parent = nullptr);
    ~ScripturePanel() override;

    // ---- state ----
    QList<ScriptureSuggestion> suggestions;
    int highlightedIndex = -1;
    std::optional<ScriptureCue> currentCue;
    QString statusLine = QStringLiteral("No scripture on listen");
    bool busy = false;
    QString inlineHint;
    qsizetype lastQueryLength = 0;
    bool suppressQueryChange = false;

    bool speechAvailable = false;
    bool listenSession = false;
    bool listening = false;
    bool restartScheduled = false;
    std::optional<QString> pendingRef;
    std::optional<QString> declinedRef;
    QString transcript;
    bool transcriptFinal = false;
    bool heardSomething = false;

    QLineEdit *queryField() const { return m_query; }
    bool suggestTimerActive() const { return m_suggestTimer->isActive(); }
    bool confirmTimerActive() const { return m_confirmTimer->isActive(); }
    bool restartTimerActive() const { return m_restartTimer->isActive(); }
    bool watchdogTimerActive() const { return m_watchdogTimer->isActive(); }

    // ---- operations ----
    QCoro::Task<> _hydrate();
    void _onQueryChanged(const QString &text);
    void _scheduleSuggest(const QString &text);
    QCoro::Task<> _show(std::optional<QString> reference = std::nullopt, bool fromListening = false);
    QCoro::Task<> _clear();
    QCoro::Task<> _nudgeVerse(bool forward);
    std::optional<QString> _navBaseRef() const;
    std::optional<QString> _nextVerseTarget() const;
    std::optional<QString> _prevVerseTarget() const;
    void _onLiveBoard();
    void _applyInlineHint(const QString &text, bool grew);
    bool _acceptInlineCompletion(bool requireCaretAtEnd = false);
    void _submit();

    // Listening
    QCoro::Task<> _toggleListen();
    QCoro::Task<> _initSpeech();
    QCoro::Task<> _beginListenSession();
    void _scheduleListenRestart();
    void _armWatchdog();
    void _onSpeechStatus(const QString &status);
    void _onSpeechResult(const QString &words, bool final);
    void _handleHeardWords(const QString &words, bool final);
    void _offerConfirm(const QString &reference);
    static bool _sameScriptureRef(const QString &a, const std::optional<QString> &b);
    void _dismissPendingListen();
    void _onSpeechError(const QString &message, bool permanent);
    static QString _humanSpeechError(const QString &lowerMessage);
    QCoro::Task<> _stopListenSession();
    void _unbindMixerSpeech();

    // Draws the state: texts, enabled flags, the boxes that are shown.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void run(QCoro::Task<> task);
    bool handleQueryKey(QKeyEvent *event);
    void setQueryText(const QString &text);
    void rebuildSuggestions();
    void placeGhost();
    void fireSuggest();
    void fireConfirm();
    void fireRestart();
    void fireWatchdog();

    ApiClient &m_api;
    QString m_streamUuid;
    QPointer<LiveBoardSync> m_sync;
    QPointer<MixerBridge> m_mixer;
    SpeechRecognizer &m_speech;
    bool m_started = false;
    QString m_suggestText;
    quint64 m_suggestTicket = 0;
    QString m_confirmRef;

    QTimer *m_suggestTimer;
    QTimer *m_confirmTimer;
    QTimer *m_restartTimer;
    QTimer *m_watchdogTimer;

    QLineEdit *m_query;
    QLabel *m_ghost;
    QScrollArea *m_suggestScroll;
    QWidget *m_suggestRows;
    QVBoxLayout *m_suggestColumn;
    QList<TapRow *> m_suggestButtons;
    QPushButton *m_prev;
    QPushButton *m_next;
    QPushButton *m_display;
    QPushButton *m_clearButton;
    QPushButton *m_listen;
    QFrame *m_liveBox;
    QLabel *m_liveRef;
    QLabel *m_liveText;
    QFrame *m_transcriptBox;
    QLabel *m_transcriptIcon;
    QLabel *m_transcriptTitle;
    ElidedLabel *m_transcriptText;
    QFrame *m_confirmBox;
    QLabel *m_confirmText;
    QLabel *m_status;
};

} // namespace korvel
