/*
 * Brings the operator's content to the service: it loads a stream's library and gallery, uploads
 * audio, photos, reels and a listen background, and removes gallery items. An upload begins in a
 * method that checks the selected stream, then runs through uploadWith, which picks a file,
 * refuses a bad one, may ask for a caption and calls the step passed as a member pointer. The step
 * sends the file and returns the status text, while what it throws ends up in errorText. m_upload
 * holds the running upload so that progress reports can be matched to it by path.
 */
#include "console/console_controller.h"

#include "services/auth_state.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QSaveFile>

#include <chrono>

namespace korvel {

namespace {

// Decoders fill a picture whose file ends early with grey; the format's end marker tells.
bool cutShort(const QString &path, const QByteArray &format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16)
        return true;
    // Only the last 64 bytes are searched; a 40-byte file gives max(0, -24) and is read from the
    // start.
    file.seek(std::max<qint64>(0, file.size() - 64));
    const QByteArray tail = file.readAll();
    if (format == "jpeg")
        return !tail.contains(QByteArray("\xFF\xD9", 2));
    // contains and not endsWith, because in a PNG the IEND name is followed by a four-byte
    // checksum.
    if (format == "png")
        return !tail.contains(QByteArray("IEND"));
    return false;
}

const QStringList kAudioExtensions = {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"),
                                      QStringLiteral("aac"), QStringLiteral("ogg"), QStringLiteral("flac")};

// What the service refuses, or what would reach listeners broken, is said before a byte
// is sent.
std::optional<QString> refusalOf(PickKind kind, const SandboxFile &file)
{
    const QFileInfo info(file.path);
    const QString name = QStringLiteral("“%1”").arg(file.name);
    if (!info.exists())
        return QStringLiteral("%1 could not be read. Choose it again.").arg(name);
    if (info.size() == 0)
        return QStringLiteral("%1 is empty. Choose another file.").arg(name);
    // The type is read from the bytes and not the name, so a text file renamed song.mp3 is still
    // refused as audio.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file.path, QMimeDatabase::MatchContent);
    if (kind == PickKind::custom) {
        const bool audio = type.name().startsWith(QLatin1String("audio/")) || type.inherits(QStringLiteral("application/ogg"))
                           || type.name() == QLatin1String("video/mp4"); // .m4a files often read as MP4
        if (!audio)
            return QStringLiteral("%1 is not an audio file. Choose an MP3, WAV, M4A, AAC, OGG or FLAC file.").arg(name);
    }
    if (kind == PickKind::image) {
        QImageReader reader(file.path);
        const bool whole = reader.canRead() && !reader.read().isNull() && !cutShort(file.path, reader.format());
        if (!whole)
            return QStringLiteral("%1 is damaged or not a picture, so listeners would not see it whole. Choose another file.")
                .arg(name);
    }
    // A video gets here after the existence and size checks alone.
    return std::nullopt;
}

} // namespace

// “Set.Mix.WAV” has its last dot at 7 and a suffix that lower-cases to wav, so the title is
// “Set.Mix”. “Talk v1.2” stays whole, because 2 is not an audio extension.
QString libraryTitleFor(const QString &fileName)
{
    // A track's title is its name without the audio extension (listeners never see
    // ".wav"); the service takes 200 characters, so a longer one loses its end.
    constexpr qsizetype kLongest = 200;
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const bool audio = dot > 0 && kAudioExtensions.contains(fileName.mid(dot + 1).toLower());
    QString title = (audio ? fileName.left(dot) : fileName).trimmed();
    if (title.isEmpty())
        title = fileName.trimmed();
    if (title.size() > kLongest) {
        title.truncate(kLongest);
        // QString counts UTF-16 units, so the cut can fall inside a surrogate pair; the half left
        // at the end is dropped, which gives 199 units.
        if (title.back().isHighSurrogate())
            title.chop(1);
    }
    return title.trimmed();
}

// Bytes held in memory are written to a new file in the temporary directory; otherwise the file at
// the picked path is copied there. If that copy fails the picked path itself is returned, and
// _pickSandboxFile tells the two cases apart by comparing paths. nullopt means there was neither
// content nor path, or the write failed.
std::optional<QString> persistPickedStudioFile(const PickedFile &file)
{
    QString extension = file.name.split(u'.').last();
    if (extension.isEmpty())
        extension = QStringLiteral("bin");
    const QString copy = QStringLiteral("%1/kv-upload-%2.%3")
                             .arg(QDir::tempPath())
                             .arg(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count())
                             .arg(extension);
    if (!file.contents.isEmpty()) {
        // QSaveFile puts the file in place only at commit, so a short or failed write leaves no
        // partial copy under this name.
        QSaveFile out(copy);
        if (out.open(QIODevice::WriteOnly) && out.write(file.contents) == file.contents.size() && out.commit())
            return copy;
        return std::nullopt;
    }
    if (file.path.isEmpty())
        return std::nullopt;
    // Streamed, not read whole: a reel can be large.
    if (QFile::copy(file.path, copy))
        return copy;
    return file.path;
}

QString captionFor(const QString &fileName)
{
    // “beach_day-2.final.jpg” loses only its last suffix and becomes “beach day 2.final”;
    // simplified then folds runs of spaces, such as those from a double underscore.
    QString caption = QFileInfo(fileName).completeBaseName();
    caption.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    return caption.simplified();
}

QCoro::Task<> ConsoleController::_refreshLibrary()
{
    const MessageScope messages(*this, MessageTag{});
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    try {
        QList<LibraryAsset> assets = co_await life(m_auth.client().library(m_selectedStream->uuid));
        m_libraryAssets = std::move(assets);
    } catch (const ApiException &e) {
        errorText = e.message;
    }
    // Also reached after a failed load: the earlier list stays as it was, but the new errorText
    // still has to be announced.
    notify(ConsolePart::library);
}

QCoro::Task<> ConsoleController::_refreshGallery()
{
    const MessageScope messages(*this, kContentMessage);
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    try {
        QList<GalleryItem> items = co_await life(m_auth.client().gallery(m_selectedStream->uuid, _openEventId()));
        m_galleryItems = std::move(items);
    } catch (const ApiException &e) {
        errorText = e.message;
    }
    notify(ConsolePart::library);
}

QCoro::Task<std::optional<SandboxFile>> ConsoleController::_pickSandboxFile(PickKind kind, QStringList extensions)
{
    const Lifeline life(this);
    const std::optional<PickedFile> picked = co_await life(m_platform.pickFile(kind, std::move(extensions)));
    if (!picked)
        co_return std::nullopt;
    const std::optional<QString> path = persistPickedStudioFile(*picked);
    if (!path)
        co_return std::nullopt;
    // The flag is true only when the path is our own copy. uploadWith deletes files by this flag,
    // so it must stay false when the picked path came back, or the operator's original would be
    // removed.
    co_return SandboxFile{picked->name, *path, *path != picked->path, {}};
}

// Until the scope guard below exists, each early exit has to delete a temporary copy itself; a new
// exit before that point must do the same. The step reports success by returning its status text
// and failure by throwing.
QCoro::Task<> ConsoleController::uploadWith(PickKind kind, QStringList extensions, UploadStep step)
{
    const MessageScope messages(*this, kind == PickKind::custom ? MessageTag{} : kContentMessage);
    const Lifeline life(this);
    const std::optional<SandboxFile> file = co_await life(_pickSandboxFile(kind, std::move(extensions)));
    if (!file)
        co_return;
    if (const std::optional<QString> refusal = refusalOf(kind, *file)) {
        if (file->temporary)
            QFile::remove(file->path);
        errorText = refusal;
        notify({});
        co_return;
    }
    SandboxFile upload = *file;
    // A photo or a reel is posted under a caption the operator can change first.
    if (step == &ConsoleController::postPhoto || step == &ConsoleController::postReel) {
        upload.caption = captionFor(file->name);
        if (m_platform.askCaption) {
            const std::optional<QString> caption = co_await life(m_platform.askCaption(upload.caption));
            // nullopt calls off the whole upload, while an empty text is a caption like any other
            // and goes on.
            if (!caption) {
                if (file->temporary)
                    QFile::remove(file->path);
                co_return;
            }
            upload.caption = *caption;
        }
    }
    m_busy = true;
    m_upload = upload;
    notify({});
    // Our own copy has served its purpose however the upload ends.
    const auto removeCopy = qScopeGuard([copy = *file] {
        // The guard holds its own copy of the record. If the coroutine is destroyed at a wait its
        // locals go with it, so the file is deleted then too.
        if (copy.temporary)
            QFile::remove(copy.path);
    });
    try {
        const QString done = co_await life((this->*step)(upload));
        errorText.reset();
        statusText = done;
    } catch (const ApiException &e) {
        errorText = e.message;
    } catch (const std::exception &e) {
        errorText = QString::fromUtf8(e.what());
    }
    m_upload.reset();
    m_busy = false;
    notify({});
}

void ConsoleController::showUploadProgress(const QString &path, qint64 sent, qint64 total)
{
    // A total of zero or less would break the division below. The report with sent equal to total
    // is dropped as well, so the line stops at 99 % and the closing text is left to uploadWith.
    if (!m_upload || m_upload->path != path || total <= 0 || sent >= total)
        return;
    // A few updates a second are plenty for a status line.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastProgressMs < 250)
        return;
    m_lastProgressMs = now;
    statusText = QStringLiteral("Uploading “%1” — %2 %").arg(m_upload->name).arg(sent * 100 / total);
    notify({});
}

QCoro::Task<> ConsoleController::_upload()
{
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    co_await life(uploadWith(PickKind::custom, kAudioExtensions, &ConsoleController::uploadAudio));
}

// The upload steps dereference m_selectedStream without a test, so each method that starts one
// checks it first.
QCoro::Task<QString> ConsoleController::uploadAudio(SandboxFile file)
{
    const Lifeline life(this);
    const LibraryAsset asset =
        co_await life(m_auth.client().uploadLibraryAsset(file.path, m_selectedStream->uuid, libraryTitleFor(file.name)));
    co_await life(_refreshLibrary());
    // Queued as a library asset would be, without that operation's own messages.
    const std::optional<QString> path = co_await life(mixer.queueTrack(asset));
    const PlaylistQueueEntry entry = assetEntry(asset, path); // named: see _queueAsset
    co_await life(_rememberQueued(entry));
    co_return QStringLiteral("Uploaded & queued “%1”.").arg(asset.title);
}

QCoro::Task<> ConsoleController::_uploadPhoto()
{
    const MessageScope messages(*this, kContentMessage);
    if (!m_selectedStream)
        co_return;
    if (!_galleryReady()) {
        errorText = QStringLiteral("Go live (or keep a paused event open) before posting to the service gallery.");
        notify({});
        co_return;
    }
    const Lifeline life(this);
    co_await life(uploadWith(PickKind::image, {}, &ConsoleController::postPhoto));
}

QCoro::Task<QString> ConsoleController::postPhoto(SandboxFile file)
{
    const Lifeline life(this);
    // The event id is read when sending, not when the picker opened. It can be empty, since
    // _galleryReady also passes on being on air or on a pending resume.
    co_await life(m_auth.client().uploadGalleryImage(_openEventId(), file.path, m_selectedStream->uuid, file.caption));
    // An ApiException while reloading is turned into a message inside _refreshGallery, so a photo
    // that was posted still counts as posted.
    co_await life(_refreshGallery());
    co_return QStringLiteral("Photo posted to the live gallery.");
}

QCoro::Task<> ConsoleController::_uploadReel()
{
    const MessageScope messages(*this, kContentMessage);
    if (!m_selectedStream)
        co_return;
    if (!_galleryReady()) {
        errorText = QStringLiteral("Go live (or keep a paused event open) before posting a reel.");
        notify({});
        co_return;
    }
    const Lifeline life(this);
    co_await life(uploadWith(PickKind::video, {}, &ConsoleController::postReel));
}

// uploadWith compares the step with this method's address to decide whether to ask for a caption;
// another step that needs one must be added to that test.
QCoro::Task<QString> ConsoleController::postReel(SandboxFile file)
{
    const Lifeline life(this);
    co_await life(m_auth.client().uploadGalleryReel(_openEventId(), file.path, m_selectedStream->uuid, file.caption));
    co_await life(_refreshGallery());
    co_return QStringLiteral("Reel posted to the live gallery.");
}

QCoro::Task<> ConsoleController::_uploadBackground()
{
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    // PickKind::image brings the same picture checks as a photo, but there is no caption and no
    // _galleryReady test: the background goes to the stream, not to an event.
    co_await life(uploadWith(PickKind::image, {}, &ConsoleController::postBackground));
}

QCoro::Task<QString> ConsoleController::postBackground(SandboxFile file)
{
    const Lifeline life(this);
    co_await life(m_auth.client().uploadListenBackground(file.path, m_selectedStream->uuid));
    co_return QStringLiteral("Listen background updated.");
}

QCoro::Task<> ConsoleController::_deleteGalleryItem(GalleryItem item)
{
    const MessageScope messages(*this, kContentMessage);
    if (!m_selectedStream)
        co_return;
    const Lifeline life(this);
    // Copied before the question is asked, so the removal goes to the stream selected at that time
    // even if the selection changes while the dialog is open.
    const QString uuid = m_selectedStream->uuid;
    const QString kind = item.isVideo() ? QStringLiteral("reel") : QStringLiteral("photo");
    const QString title = QStringLiteral("Remove %1?").arg(kind);
    const QString question = QStringLiteral("Remove this %1 from the live gallery?").arg(kind);
    const bool confirmed = co_await life(m_platform.confirmRemoval(title, question));
    if (!confirmed)
        co_return;
    // A coroutine lambda reads its captures through the closure object, which must live as long as
    // the coroutine runs; hence the move into whileBusy. If the delete throws, the refresh and the
    // success text are skipped.
    BusyStep step = [this, uuid, item](const Lifeline &life) -> QCoro::Task<> {
        co_await life(m_auth.client().deleteGalleryItem(uuid, item.id));
        co_await life(_refreshGallery());
        errorText.reset();
        statusText = item.isVideo() ? QStringLiteral("Reel removed from the live gallery.")
                                    : QStringLiteral("Photo removed from the live gallery.");
    };
    co_await life(whileBusy(ConsolePart::library, std::move(step)));
}

QCoro::Task<> ConsoleController::_openGalleryItem(GalleryItem item)
{
    const MessageScope messages(*this, kContentMessage);
    const Lifeline life(this);
    // ConsolePlatform::desktop leaves this hook unset, and calling an empty one would fail, so the
    // test has to stay.
    if (m_platform.showGalleryLightbox)
        co_await life(m_platform.showGalleryLightbox(std::move(item)));
}

} // namespace korvel
