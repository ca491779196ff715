/*
 * Turns the service's JSON objects into plain records, one key at a time and in a fixed order. A
 * reader throws DecodeError at the first key of the wrong type, so the order of the calls decides
 * which error is reported. Where a reader's result is dropped, the call is there to check the type
 * of a key that the record does not keep. Nested records go through their own fromJson, so an
 * error inside one ends the whole read. Slides are handled more loosely: an unusable one is
 * skipped and the song survives.
 */
#include "models/service_records.h"

#include <algorithm>

namespace korvel {
namespace {

// Printing a value recurses once per level of nesting; no slide text is anywhere near
// this deep, and the check itself recurses at most this far.
constexpr int kSlideNestingLimit = 64;

// Stops at the first branch that goes too deep. A plain value needs no level, an array or object
// needs one: with levels 1, ["a"] passes, but [["a"]] fails because the inner array arrives with 0
// left.
bool nestsWithin(const Json &value, int levels)
{
    if (!value.is_structured())
        return true;
    if (levels == 0)
        return false;
    return std::all_of(value.begin(), value.end(), [&](const Json &inner) { return nestsWithin(inner, levels - 1); });
}

} // namespace

StreamSummary StreamSummary::fromJson(const Json &json)
{
    StreamSummary stream;
    const auto uuid = read::optionalText(json, "uuid");
    // The reader gives none for a missing key and for null, so both are refused here. The other
    // keys of a stream have a default or may stay empty.
    if (!uuid)
        throw DecodeError(QStringLiteral("Unexpected service data: a stream has no \"uuid\"."));
    stream.uuid = *uuid;
    stream.title = read::text(json, "title", QStringLiteral("Untitled"));
    stream.status = read::text(json, "status", QStringLiteral("offline"));
    // Checked but not kept: a number under description still makes the stream unreadable.
    read::optionalText(json, "description");
    read::optionalBoolean(json, "is_public");
    read::optionalBoolean(json, "chat_enabled");
    stream.listenUrl = read::optionalText(json, "listen_url");
    return stream;
}

EventSummary EventSummary::fromJson(const Json &json)
{
    EventSummary event;
    // A missing id becomes 0 and can then not be told from an id of 0 that was sent.
    event.id = read::integer(json, "id").value_or(0);
    event.uuid = read::optionalText(json, "uuid");
    event.title = read::optionalText(json, "title");
    event.status = read::text(json, "status", QStringLiteral("scheduled"));
    event.url = read::optionalText(json, "url");
    return event;
}

// Any status but these three counts as closed, including one this code does not know. An event
// read without a status is open, because fromJson fills in "scheduled".
bool EventSummary::isOpen() const
{
    return status == QStringLiteral("live") || status == QStringLiteral("paused")
        || status == QStringLiteral("scheduled");
}

// Leaves this event untouched and takes the new status unchecked, so isOpen may answer differently
// for the copy.
EventSummary EventSummary::copyWithStatus(const QString &newStatus) const
{
    EventSummary copy = *this;
    copy.status = newStatus;
    return copy;
}

CreatorHome CreatorHome::fromJson(const Json &json)
{
    CreatorHome home;
    home.organization = read::optionalRecord<OrgSummary>(json, "organization");
    home.stream = read::optionalRecord<StreamSummary>(json, "stream");
    home.openEvent = read::optionalRecord<EventSummary>(json, "open_event");
    // A missing key gives an empty list, but one stream without a uuid throws and loses the whole
    // CreatorHome, not just that stream.
    home.streams = read::recordList<StreamSummary>(json, "streams");
    read::optionalBoolean(json, "onboarded");
    // Both flags fall back to false, so an answer without them neither allows broadcasting nor
    // asks for an upgrade.
    home.canBroadcast = read::boolean(json, "can_broadcast", false);
    home.needsUpgrade = read::boolean(json, "needs_upgrade", false);
    home.billingUrl = read::optionalText(json, "billing_url");
    return home;
}

PublishInfo PublishInfo::fromJson(const Json &json)
{
    PublishInfo info;
    info.stream = read::optionalRecord<StreamSummary>(json, "stream");
    info.event = read::optionalRecord<EventSummary>(json, "event");
    // A missing address is not an error here; it shows only as an empty text.
    info.whipUrl = read::text(json, "whip_url", {});
    read::optionalText(json, "hls_url");
    read::optionalText(json, "whep_url");
    return info;
}

GalleryItem GalleryItem::fromJson(const Json &json)
{
    GalleryItem item;
    item.id = read::integer(json, "id").value_or(0);
    item.url = read::text(json, "url", {});
    item.type = read::text(json, "type", QStringLiteral("image"));
    item.caption = read::optionalText(json, "caption");
    item.posterUrl = read::optionalText(json, "poster_url");
    read::optionalNumber(json, "duration_seconds");
    return item;
}

LibraryAsset LibraryAsset::fromJson(const Json &json)
{
    LibraryAsset asset;
    asset.id = read::integer(json, "id").value_or(0);
    asset.title = read::text(json, "title", QStringLiteral("Untitled"));
    asset.url = read::text(json, "url", {});
    read::optionalText(json, "original_filename");
    read::optionalText(json, "mime_type");
    read::integer(json, "size_bytes");
    read::optionalNumber(json, "duration_seconds");
    return asset;
}

SongCue SongCue::fromJson(const Json &json)
{
    SongCue cue;
    cue.id = read::integer(json, "id");
    cue.title = read::text(json, "title", {});
    cue.text = read::text(json, "text", {});
    cue.slideIndex = read::integer(json, "slide_index").value_or(0);
    // The defaults fit together: index 0 of 1 slide.
    cue.slideCount = read::integer(json, "slide_count").value_or(1);
    read::optionalText(json, "updated_at");
    return cue;
}

DisplaySongItem DisplaySongItem::fromJson(const Json &json)
{
    DisplaySongItem song;
    // Slides first: the slide count defaults to how many were kept.
    if (json.is_object()) {
        // Looked up by hand because read::list would throw: a missing key or a value that is not
        // an array just leaves the song without slides, and elements need not be objects.
        const auto it = json.find("slides");
        if (it != json.end() && it->is_array()) {
            for (const Json &slide : *it) {
                if (!nestsWithin(slide, kSlideNestingLimit))
                    continue;
                // A string gives its own text without quotes; anything else is printed as JSON, so
                // 7 becomes "7" and null becomes the text "null".
                const QString text = slide.is_string()
                    ? toQString(slide.get_ref<const std::string &>())
                    : toQString(slide.dump());
                // Only the test trims, so a kept slide keeps its outer blanks. Dropping a blank
                // slide moves the later ones down by one index.
                if (!text.trimmed().isEmpty())
                    song.slides.append(text);
            }
        }
    }
    song.id = read::integer(json, "id").value_or(0);
    song.title = read::text(json, "title", {});
    // A count from the service wins even if it differs from the slides kept. Without one, three
    // slides of which one is blank give 2.
    song.slideCount = read::integer(json, "slide_count").value_or(song.slides.size());
    return song;
}

ScriptureCue ScriptureCue::fromJson(const Json &json)
{
    ScriptureCue cue;
    cue.ref = read::text(json, "ref", {});
    cue.text = read::text(json, "text", {});
    read::optionalText(json, "updated_at");
    return cue;
}

ScriptureSuggestion ScriptureSuggestion::fromJson(const Json &json)
{
    ScriptureSuggestion suggestion;
    suggestion.ref = read::text(json, "ref", {});
    suggestion.preview = read::text(json, "preview", {});
    return suggestion;
}

} // namespace korvel
