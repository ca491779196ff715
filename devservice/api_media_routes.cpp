// A stream's uploads: the audio library, the gallery and the listen page's background.

#include "api_routes.h"

#include "multipart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace korvel::dev {

namespace {

// Keeps only the last path component, then turns each run of characters outside the listed set
// into a single underscore: "talks/my song (1).mp3" becomes "my_song_1_.mp3".
QString safeFileName(const QString &name)
{
    QString base = QFileInfo(name).fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    base.replace(unsafe, QStringLiteral("_"));
    // "." and ".." pass the pattern above unchanged but name directories, so like an empty name
    // they are replaced.
    if (base.isEmpty() || base == "." || base == "..")
        base = QStringLiteral("upload");
    return base;
}

// When the name has a suffix, that alone decides, ignoring case: "photo.JPG" passes as an image
// whatever content type was sent, and "notes.txt" fails even when sent as image/png. The content
// type counts only for a name without a suffix, such as "clip" sent as audio/mpeg.
bool hasAllowedType(const MultipartPart &file, const QStringList &extensions, const QByteArray &mimePrefix)
{
    const QString suffix = QFileInfo(file.filename.value_or(QString())).suffix().toLower();
    if (extensions.contains(suffix))
        return true;
    return suffix.isEmpty() && file.contentType.toLower().startsWith(mimePrefix);
}

std::string typeRule(const char *field, const QStringList &extensions)
{
    return std::string("The ") + field + " field must be a file of type: " + extensions.join(", ").toStdString() + ".";
}

// Entries are lower case and have no dot, because hasAllowedType lowers the suffix before looking
// it up. The lists overlap on webm, so the form field it arrives in decides how it is taken.
const QStringList audioTypes = {"mp3", "wav", "m4a", "aac", "ogg", "oga", "flac", "opus", "weba", "webm"};
const QStringList imageTypes = {"jpg", "jpeg", "png", "gif", "webp", "heic"};
const QStringList videoTypes = {"mp4", "mov", "m4v", "webm", "avi"};

// Checks a required file field of an upload and reports in the service's words.
const MultipartPart *requireFile(const std::optional<MultipartForm> &form, const char *field,
                                 const QStringList &types, const QByteArray &mimePrefix, Validator &v)
{
    // A null result means a message has already been added to v, so callers test v.failed() before
    // using the pointer. The part belongs to the form, which callers keep in a local variable
    // until the data is stored.
    const MultipartPart *file = form ? form->file(field) : nullptr;
    if (!file) {
        // A plain text value under the right name gets a different message from a field that is
        // absent.
        if (form && form->field(field))
            v.fail(field, std::string("The ") + field + " field must be a file.");
        else
            v.fail(field, std::string("The ") + field + " field is required.");
        return nullptr;
    }
    if (file->data.isEmpty()) {
        v.fail(field, std::string("The ") + field + " failed to upload.");
        return nullptr;
    }
    if (!hasAllowedType(*file, types, mimePrefix)) {
        v.fail(field, typeRule(field, types));
        return nullptr;
    }
    return file;
}

// An unreadable form, an absent field and a value of nothing but spaces all come back as an empty
// string, so callers need only one test for "not given".
QString fieldText(const std::optional<MultipartForm> &form, const char *field)
{
    const MultipartPart *part = form ? form->field(field) : nullptr;
    return part ? QString::fromUtf8(part->data).trimmed() : QString();
}

} // namespace

Response ApiRoutes::library(const Request &, Params &p)
{
    Json assets = Json::array();
    for (const LibraryAsset &asset : std::as_const(p.stream->library))
        assets.push_back(m_state.assetJson(asset));
    return Response::json(200, Json{{"assets", assets}});
}

// Writes the bytes to uploads/<kind>/<id>-<name> under the data directory and registers that file
// with the media store under /media/<kind>/<id>-<name>. The returned path is what items keep and
// what the media store is asked for later. No value means the file could not be opened or was not
// written in full, and nothing was registered.
std::optional<QString> ApiRoutes::storeUpload(const QString &kind, int id, const QString &fileName, const QByteArray &data)
{
    // The id in front keeps uploads with the same name apart: "song.mp3" sent twice becomes, say,
    // "7-song.mp3" and "8-song.mp3". Ids must therefore not repeat within one kind.
    const QString name = QStringLiteral("%1-%2").arg(id).arg(safeFileName(fileName));
    const QString folder = m_state.dataDir() + QStringLiteral("/uploads/") + kind;
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return std::nullopt;
    const QString mediaPath = QStringLiteral("/media/%1/%2").arg(kind, name);
    m_state.media().putFile(mediaPath, file.fileName(), mimeTypeFor(fileName, {}));
    return mediaPath;
}

Response ApiRoutes::libraryUpload(const Request &request, Params &p)
{
    const auto form = parseMultipart(request.header("content-type"), request.body);
    Validator v;
    const MultipartPart *audio = requireFile(form, "audio", audioTypes, "audio/", v);
    const QString title = fieldText(form, "title");
    // The length is measured after trimming, so surrounding spaces do not count towards the 200.
    if (title.size() > 200)
        v.fail("title", "The title field must not be greater than 200 characters.");
    // From here on audio is known to be non-null, since requireFile adds a failure whenever it
    // returns null.
    if (v.failed())
        return v.response();

    LibraryAsset asset;
    asset.id = m_state.nextAssetId();
    asset.originalFilename = *audio->filename;
    // Without a title the file name serves, less its last suffix: "part.one.mp3" gives "part.one".
    // A name such as ".mp3" leaves nothing, hence the second fallback.
    asset.title = title.isEmpty() ? QFileInfo(asset.originalFilename).completeBaseName() : title;
    if (asset.title.isEmpty())
        asset.title = QStringLiteral("Untitled");
    asset.mimeType = mimeTypeFor(asset.originalFilename, audio->contentType);
    asset.sizeBytes = audio->data.size();
    asset.durationSeconds = wavDurationSeconds(audio->data);
    asset.createdAt = nowIso();
    // The asset joins the library only after its file is stored, so a failed write leaves no entry
    // pointing at missing media. The id has been used up by then either way.
    const auto path = storeUpload(QStringLiteral("library"), asset.id, asset.originalFilename, audio->data);
    if (!path)
        return Response::message(500, "The file could not be stored.");
    asset.mediaPath = *path;
    p.stream->library.append(asset);
    return Response::json(201, Json{{"asset", m_state.assetJson(asset)}});
}

Response ApiRoutes::gallery(const Request &request, Params &p)
{
    // Left unset, this turns filtering off. A value that is present but not an integer is refused
    // rather than treated as absent.
    std::optional<qint64> eventId;
    if (request.query.hasQueryItem(QStringLiteral("event_id"))) {
        eventId = tolerantInt(request.query.queryItemValue(QStringLiteral("event_id")));
        if (!eventId) {
            Validator v;
            v.fail("event_id", "The event id field must be an integer.");
            return v.response();
        }
    }
    // Newest first; an event's gallery also shows what belongs to the whole stream.
    Json images = Json::array();
    // New items are appended, so walking backwards gives newest first. With event_id=5, an item of
    // event 4 is skipped, while items of event 5 and items with no event are kept.
    for (auto it = p.stream->gallery.crbegin(); it != p.stream->gallery.crend(); ++it) {
        if (eventId && it->eventId && *it->eventId != *eventId)
            continue;
        images.push_back(m_state.galleryJson(*it));
    }
    return Response::json(200, Json{{"images", images}});
}

Response ApiRoutes::galleryUpload(const Request &request, Params &p)
{
    const auto form = parseMultipart(request.header("content-type"), request.body);
    Validator v;
    // An image field wins when both are sent. Text fields count as present too, so that a text
    // value named "video" reaches requireFile and is told it must be a file.
    const bool isVideo = form && !form->file("image") && !form->field("image") && (form->file("video") || form->field("video"));
    const MultipartPart *file = nullptr;
    if (!form || (!form->file("image") && !form->field("image") && !form->file("video") && !form->field("video")))
        v.fail("image", "The image field is required when video is not present.");
    else if (isVideo)
        file = requireFile(form, "video", videoTypes, "video/", v);
    else
        file = requireFile(form, "image", imageTypes, "image/", v);

    // Errors in event_id are added to the same validator as those of the file, so one answer can
    // report both. The event must belong to this stream; an id found only on another stream is
    // refused.
    std::optional<int> eventId;
    const QString eventText = fieldText(form, "event_id");
    if (!eventText.isEmpty()) {
        const auto id = tolerantInt(eventText);
        if (!id)
            v.fail("event_id", "The event id field must be an integer.");
        else if (!p.stream->event(int(*id)))
            v.fail("event_id", "The selected event id is invalid.");
        else
            eventId = int(*id);
    }
    if (v.failed())
        return v.response();

    GalleryItem item;
    item.id = m_state.nextGalleryId();
    item.type = isVideo ? QStringLiteral("video") : QStringLiteral("image");
    item.eventId = eventId;
    item.createdAt = nowIso();
    const QString caption = fieldText(form, "caption");
    if (!caption.isEmpty())
        item.caption = caption;
    const auto path = storeUpload(QStringLiteral("gallery"), item.id, *file->filename, file->data);
    if (!path)
        return Response::message(500, "The file could not be stored.");
    item.mediaPath = *path;
    // Appending last means an item whose file could not be stored never shows up, and it keeps the
    // order that gallery() reverses.
    p.stream->gallery.append(item);
    // Photos come back as "image", reels as the more general "item".
    return Response::json(201, Json{{isVideo ? "item" : "image", m_state.galleryJson(item)}});
}

Response ApiRoutes::backgroundUpload(const Request &request, Params &p)
{
    const auto form = parseMultipart(request.header("content-type"), request.body);
    Validator v;
    const MultipartPart *image = requireFile(form, "image", imageTypes, "image/", v);
    if (v.failed())
        return v.response();
    const auto path = storeUpload(QStringLiteral("backgrounds"), m_state.nextBackgroundId(), *image->filename, image->data);
    if (!path)
        return Response::message(500, "The file could not be stored.");
    // A stream has one background, so this replaces the path instead of adding to a list. Each
    // upload takes a new id, so the address changes even when the same file name is sent again.
    p.stream->backgroundPath = *path;
    return Response::json(200, Json{
        {"message", "Listen page background updated."},
        {"background_url", toStd(m_state.url(*path))},
    });
}

Response ApiRoutes::galleryDelete(const Request &, Params &p)
{
    auto &items = p.stream->gallery;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id != p.id)
            continue;
        // The media paths are read from the item, so they must be removed before the item is.
        // Returning straight after removeAt also means the shifted indexes are never used.
        m_state.media().remove(items[i].mediaPath);
        if (items[i].posterPath)
            m_state.media().remove(*items[i].posterPath);
        items.removeAt(i);
        return Response::message(200, "Gallery item deleted.");
    }
    return Response::message(404, "Gallery item not found.");
}

} // namespace korvel::dev
