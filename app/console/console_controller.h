#pragma once

#include "broadcast/mixer_bridge.h"
#include "broadcast/publishing_session.h"
#include "console/console_watch.h"
#include "console/studio_tour.h"
#include "core/lifeline.h"
#include "models/service_records.h"
#include "platform/file_picker.h"
#include "services/playlist_queue_store.h"
#include "services/studio_tutorial_store.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <list>
#include <optional>

namespace korvel {

class AuthState;
class Preferences;

// What the console asks of the desktop. Every member has a real implementation by
// default; tests replace the ones that would wait for a person.
struct ConsolePlatform {
    std::function<QCoro::Task<std::optional<PickedFile>>(PickKind, QStringList)> pickFile;
    // Answers true only for "Remove".
    std::function<QCoro::Task<bool>(QString title, QString text)> confirmRemoval;
    // Asks before the broadcast ends or its listeners are cut off; true only for
    // `acceptLabel` (Escape and closing the question keep broadcasting).
    std::function<QCoro::Task<bool>(QString title, QString text, QString cancelLabel, QString acceptLabel)>
        confirmStop;
    std::function<QCoro::Task<>(QString link)> share;
    // Asks for the caption of a photo or reel about to be posted, `suggested` filled in;
    // none when the operator cancels the post.
    std::function<QCoro::Task<std::optional<QString>>(QString suggested)> askCaption;
    // The viewer is drawn over the console screen, which supplies it.
    std::function<QCoro::Task<>(GalleryItem)> showGalleryLightbox;
    // The publication's time limits run on it; tests move their own.
    std::shared_ptr<Clock> clock = Clock::steady();

    static ConsolePlatform desktop();
};

// What would end a broadcast or cut its listeners off.
enum class BroadcastExit { end, signOut, closeWindow };

// A picked file: the name the operator chose and the private copy that is uploaded.
struct SandboxFile {
    QString name;
    QString path;
    bool temporary = false; // `path` is our own copy, removed after its upload
    QString caption;        // for the gallery: what listeners read under it
};

// The caption offered for a picked file: its name without the extension, its dashes and
// underscores as spaces ("choir_rehearsal-2.jpg" → "choir rehearsal 2").
QString captionFor(const QString &fileName);

// Copies a picked file into the temporary folder ("kv-upload-<µs>.<ext>"); falls back
// to the picked path when no copy can be made. None when there is nothing to copy.
std::optional<QString> persistPickedStudioFile(const PickedFile &file);

// The library title of an uploaded file: its name without an audio extension, shortened
// to the 200 characters the service takes.
QString libraryTitleFor(const QString &fileName);

// The parts of the console screen, each drawn again alone when its state changes.
enum class ConsolePart : unsigned {
    broadcast = 1 << 0, // on air, reconnecting or paused, the clocks, the message line, the listen link, Go live
    library = 1 << 1,   // the library's assets, the queue, the gallery
    board = 1 << 2,     // which live board the Advance workspace holds
    frame = 1 << 3,     // the studio and its streams, the workspace, the tour, the notice, loading
    desk = 1 << 4,      // the desk's strips, pads and devices
};
Q_DECLARE_FLAGS(ConsoleParts, ConsolePart)
Q_DECLARE_OPERATORS_FOR_FLAGS(ConsoleParts)

// Everything the console does once the operator is signed in: the studio, the stream,
// the broadcast, the microphone, the content and the playlist. The screen draws this
// state and calls these operations; each change is announced by the signal of the part
// of the screen that shows it.
//
// Each asynchronous operation waits through a Lifeline, so it stops at its next wait
// when the controller is gone (the operator signed out), without touching anything.
class ConsoleController : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleController(AuthState &auth, ConsolePlatform platform = ConsolePlatform::desktop(),
                               QObject *parent = nullptr);
    ~ConsoleController() override;

    MixerBridge mixer;
    StudioTutorialStore tutorialStore;
    const std::optional<CreatorHome> &home() const { return m_home; }
    const std::optional<StreamSummary> &selectedStream() const { return m_selectedStream; }
    const std::optional<EventSummary> &currentEvent() const { return m_currentEvent; }
    const QList<LibraryAsset> &libraryAssets() const { return m_libraryAssets; }
    const QList<GalleryItem> &galleryItems() const { return m_galleryItems; }
    StudioWorkspace workspace() const { return m_workspace; }
    bool tourVisible() const { return m_tourVisible; }
    bool tourOffered() const { return m_tourOffered; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    // Listeners are meant to hear the program: published, or getting back on air.
    bool onAir() const { return m_publishing.live(); }
    bool resumePending() const { return m_resumePending; }
    // On air with the link lost: a new publication is being sought (attempt 1, 2, …).
    bool reconnecting() const { return m_publishing.state().phase == PublishingSession::Phase::reconnecting; }
    int reconnectAttempt() const { return m_publishing.state().attempt; }
    // The broadcast's publication; how long reconnecting goes on is its `reconnectLimit`.
    PublishingSession &publishing() { return m_publishing; }
    const PublishingSession &publishing() const { return m_publishing; }
    // The two message lines. The operations and the mixer's reports write them; they stay
    // open so that any message state can be drawn and read.
    std::optional<QString> errorText;
    QString statusText = QStringLiteral("Loading mixer…");
    // Where the error belongs: an error about the gallery or the listen background is the
    // Advance workspace's; none, everywhere's.
    const std::optional<StudioWorkspace> &errorWorkspace() const { return m_errorWorkspace; }
    // The message line of a workspace: the error when it belongs there, else the status.
    struct ShownMessage {
        QString text;
        bool error = false;
    };
    ShownMessage messageIn(StudioWorkspace shown) const;
    const std::optional<QDateTime> &liveSince() const { return m_liveSince; }
    // While the program is recorded: since when, and how long so far ("02:15").
    const std::optional<QDateTime> &recordingSince() const { return m_recordingSince; }
    QString _recordingClock() const;
    std::chrono::seconds elapsed() const { return m_elapsed; }
    PlaylistQueueStore queueStore;
    bool restoringQueue() const { return m_restoringQueue; }
    // A transient notice ("Listen link copied"), cleared by itself after a few seconds.
    const std::optional<QString> &notice() const { return m_notice; }
    // What listeners hear, watched while the console runs.
    ConsoleWatch watch{*this};

    // Start-up and streams
    void start();
    void dispose();
    QCoro::Task<> _bootstrap();
    QCoro::Task<> _selectStream(std::optional<QString> streamUuid);
    void _onMixer();
    static bool _isMixerOperatorAlert(const QString &text);
    QString _clock() const;
    // "mm:ss", or "h:mm:ss" from the first hour on.
    static QString clockText(qint64 seconds);
    std::optional<QString> _listenUrl() const;
    std::optional<qint64> _openEventId() const;
    bool _galleryReady() const;

    // Broadcast
    // Asks first when `exit` would end the broadcast or cut listeners off (on air, or for
    // End and Sign out also paused); true when the operator chose to go ahead, or when
    // there was nothing to ask.
    QCoro::Task<bool> confirmExit(BroadcastExit exit);
    QCoro::Task<> _goLive();
    QCoro::Task<> _pause();
    QCoro::Task<> _end();
    QCoro::Task<> _share();
    QCoro::Task<> _openBilling();
    // Starts or stops recording the program to "Korvel Studio/<stream> <date time>.ogg" in
    // the operator's music folder.
    QCoro::Task<> _toggleRecording();
    // Where the next recording of `streamTitle` goes; the title cannot leave the folder.
    static QString recordingPathFor(const QString &folder, const QString &streamTitle, const QDateTime &at);

    // Desk: each change reaches the mixer's desk (MixerBridge::desk), which the screen
    // draws; deskChanged tells it.
    void setMicGain(double gain);
    void setPlaylistGain(double gain);
    void setMasterGain(double gain);
    void toggleMicMute();
    void togglePlaylistMute();
    void toggleMicCue();
    void togglePlaylistCue();
    void setMasterMono(bool mono);
    // The microphone's filters, kept per computer. Hum removal switched on takes out both
    // mains families.
    void toggleMicLowCut();
    void toggleMicHum();
    void toggleMicNoise();
    void toggleMicLeveler();
    // What the mic carries: told from the sound, or held at speech or music.
    void setMicHold(VoiceHold hold);
    void toggleLimiter();
    void toggleAutoLevel();

    // Microphone
    QCoro::Task<> _enableMic();
    QCoro::Task<> _selectMic(std::optional<QString> deviceId);
    QCoro::Task<> _reloadDevices();
    QCoro::Task<> _selectOutput(QString deviceId);

    // Library, gallery and uploads
    QCoro::Task<> _refreshLibrary();
    QCoro::Task<> _refreshGallery();
    QCoro::Task<std::optional<SandboxFile>> _pickSandboxFile(PickKind kind, QStringList extensions = {});
    QCoro::Task<> _upload();
    QCoro::Task<> _uploadPhoto();
    QCoro::Task<> _uploadReel();
    QCoro::Task<> _uploadBackground();
    QCoro::Task<> _deleteGalleryItem(GalleryItem item);
    QCoro::Task<> _openGalleryItem(GalleryItem item);

    // Playlist
    QCoro::Task<> _queueAsset(LibraryAsset asset);
    QCoro::Task<> _rememberQueued(PlaylistQueueEntry entry);
    QCoro::Task<> _removeQueued(QString trackId);
    // Puts a queued track at `index` in the queue, on the desk and in the saved playlist.
    void _moveQueued(const QString &trackId, qsizetype index);
    QCoro::Task<> _playQueued(QString trackId);
    QCoro::Task<> _restartQueued(QString trackId);
    QCoro::Task<> _restoreSavedQueue(QString streamUuid);

    // Tour
    QCoro::Task<> _maybeShowTour();
    QCoro::Task<> _finishTour();

    // The workspace a card or the tour asks for, and the tour on request.
    void showWorkspace(StudioWorkspace shown);
    void showTour();

    // Starts an operation nobody waits for; a failure that escapes it lands on the error line.
    void run(QCoro::Task<> operation);
    // The operator changed the listen page: an error about an earlier one-off action (an
    // upload, the gallery, the library) has outstayed its moment.
    void _boardActed();
    void showNotice(const QString &text, std::chrono::milliseconds duration);
    // Takes `text` away when it is the notice shown now.
    void withdrawNotice(const QString &text);

signals:
    // One for each ConsolePart.
    void broadcastChanged();
    void libraryChanged();
    void boardChanged();
    void frameChanged();
    // The desk's own state changed (a fader, a pad, a device list).
    void deskChanged();

private:
    void changeVoice(const std::function<void(VoiceSettings &)> &change);
    void changeMaster(const std::function<void(MasterSettings &)> &change);
    // Announces `parts`, and with them the parts that show the message line, busy or the
    // gallery's readiness when those moved: no operation has to remember them.
    void notify(ConsoleParts parts);
    static constexpr ConsoleParts kEveryPart = ConsolePart::broadcast | ConsolePart::library | ConsolePart::board
                                               | ConsolePart::frame | ConsolePart::desk;
    // What an error made while it lives is: about one action, which a later success makes
    // stale, and where it belongs. The newest scope alive tags a new error.
    struct MessageTag {
        bool passing = true;
        std::optional<StudioWorkspace> workspace;
    };
    class MessageScope
    {
    public:
        MessageScope(ConsoleController &c, MessageTag tag);
        ~MessageScope();
        MessageScope(const MessageScope &) = delete;
        MessageScope &operator=(const MessageScope &) = delete;

    private:
        // An operation outlives a controller that was signed out.
        QPointer<ConsoleController> m_owner;
        std::list<MessageTag>::iterator m_at;
    };
    static inline const MessageTag kContentMessage{true, StudioWorkspace::advance};
    static inline const MessageTag kLastingMessage{false, std::nullopt}; // the broadcast's, the engine's
    void changeDesk(const std::function<void()> &change);
    // The remembered form of a queued library asset ("asset-<id>").
    static PlaylistQueueEntry assetEntry(const LibraryAsset &asset, std::optional<QString> localPath);
    void startClock();
    // One ticker serves the on-air clock and the recording's time.
    void tickWhileNeeded();
    void stopClock();
    // Off air after a publication that failed or could not be restored; an open event
    // stays open for Resume.
    QCoro::Task<> dropFailedPublication();
    void offAirAfterFailure();
    // What the publication's state means on the status line.
    void onPublishing();
    QCoro::Task<QString> startEngine();
    QCoro::Task<> armSavedOrDefault();
    QCoro::Task<> loadStreamContent(QString streamUuid);
    QCoro::Task<> startOffline(QString message);
    QCoro::Task<> changeDevices(std::optional<QString> outputId);
    // Raises busy for the operation and always lowers it; a refusal by the service lands
    // on the error line, anything else goes on to the caller.
    // (Name the step before the co_await: GCC 12 mishandles temporaries made inside one.)
    using BusyStep = std::function<QCoro::Task<>(const Lifeline &)>;
    // `changes`: the parts the step changes.
    QCoro::Task<> whileBusy(ConsoleParts changes, BusyStep operation);
    // Shared frame of the uploads: pick, raise busy, run the step (which answers the
    // success text), report, always lower busy and remove the private copy.
    using UploadStep = QCoro::Task<QString> (ConsoleController::*)(SandboxFile);
    QCoro::Task<> uploadWith(PickKind kind, QStringList extensions, UploadStep step);
    QCoro::Task<QString> uploadAudio(SandboxFile file);
    QCoro::Task<QString> postPhoto(SandboxFile file);
    QCoro::Task<QString> postReel(SandboxFile file);
    QCoro::Task<QString> postBackground(SandboxFile file);
    void showUploadProgress(const QString &path, qint64 sent, qint64 total);

    AuthState &m_auth;
    ConsolePlatform m_platform;
    PublishingSession m_publishing{mixer};
    // What the screen draws, changed only by the operations above.
    std::optional<CreatorHome> m_home;
    std::optional<StreamSummary> m_selectedStream;
    std::optional<EventSummary> m_currentEvent;
    QList<LibraryAsset> m_libraryAssets;
    QList<GalleryItem> m_galleryItems;
    StudioWorkspace m_workspace = StudioWorkspace::live;
    bool m_tourVisible = false;
    bool m_tourOffered = false;
    bool m_loading = true;
    bool m_busy = false;
    bool m_resumePending = false;
    std::optional<StudioWorkspace> m_errorWorkspace;
    std::optional<QDateTime> m_liveSince;
    std::optional<QDateTime> m_recordingSince;
    std::chrono::seconds m_elapsed{0};
    bool m_restoringQueue = false;
    std::optional<QString> m_notice;
    std::optional<QString> m_mixerError; // the engine's error last taken onto the line
    // What the screen last drew of the state several parts share.
    struct Announced {
        std::optional<QString> error;
        QString status;
        std::optional<StudioWorkspace> errorWorkspace;
        bool busy = false;
        bool galleryReady = false;
    };
    Announced m_announced;
    // What the screen draws of the mixer, to tell which parts a report of it moved.
    struct MixerDrawn {
        QList<MixerTrack> tracks;
        QList<AudioInputDevice> inputs, outputs;
        std::optional<QString> selectedInputId, selectedOutputId;
        QString micPermission;
        bool engineReady = false, micArmed = false, recording = false;
        bool operator==(const MixerDrawn &) const = default;
    };
    MixerDrawn m_mixerDrawn;
    QTimer m_clockTicker;
    bool m_clockRunning = false;
    QTimer m_noticeTimer;
    HumMains m_humWhenOn = HumMains::both; // what HUM takes out when switched back on
    // The paused events of streams the operator switched away from, by stream: switching
    // back resumes them (the service shows such a stream offline).
    QHash<QString, EventSummary> m_pausedEvents;
    std::list<MessageTag> m_messageTags;
    std::optional<QString> m_taggedError; // the error the tags were last taken for
    bool m_errorPassing = false;
    std::optional<SandboxFile> m_upload; // the upload under way, for its progress
    qint64 m_lastProgressMs = 0;
};

} // namespace korvel
