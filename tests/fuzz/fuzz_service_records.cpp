// Service answers: any JSON text, read as each record the console reads. A DecodeError
// is the readers' way to refuse an answer; anything else escaping them is a finding.
#include "models/service_records.h"

#include <cstddef>
#include <cstdint>

using namespace korvel;

namespace {

template <typename Record>
void readAs(const Json &json)
{
    try {
        (void)Record::fromJson(json);
    } catch (const DecodeError &) {
    }
}

template <typename Record>
void readListAs(const Json &json, const char *key)
{
    try {
        (void)read::recordList<Record>(json, key);
    } catch (const DecodeError &) {
    }
}

void readEverything(const Json &json)
{
    readAs<OrgSummary>(json);
    readAs<AppUser>(json);
    readAs<StreamSummary>(json);
    readAs<EventSummary>(json);
    readAs<CreatorHome>(json);
    readAs<PublishInfo>(json);
    readAs<GalleryItem>(json);
    readAs<LibraryAsset>(json);
    readAs<SongCue>(json);
    readAs<DisplaySongItem>(json);
    readAs<ScriptureCue>(json);
    readAs<ScriptureSuggestion>(json);
    readListAs<LibraryAsset>(json, "assets");
    readListAs<ScriptureSuggestion>(json, "suggestions");
    (void)_asInt(json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The client parses every answer this way before any reader sees it.
    const Json json = parseOutsideJson(std::string_view(reinterpret_cast<const char *>(data), size));
    if (json.is_discarded())
        return 0;
    readEverything(json);
    // The client reads most records one level down ("user", "stream", "song", ...).
    if (json.is_object()) {
        for (const auto &member : json.items()) {
            if (member.value().is_object())
                readEverything(member.value());
        }
    }
    return 0;
}
