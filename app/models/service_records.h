/*
 * Plain value types for the data the studio gets as JSON, each built by its own fromJson.
 * CreatorHome and PublishInfo hold the smaller records by value, so a record taken from one of
 * them is an independent copy. An optional member keeps an absent value apart from an empty one,
 * so test it before use.
 */
#pragma once

#include "models/account.h"

namespace korvel {

// A stream (channel) of the account.
struct StreamSummary {
    QString uuid;
    QString title;
    QString status;
    std::optional<QString> listenUrl;

    static StreamSummary fromJson(const Json &json);
    // The match is exact: "Live" or an empty status is not live. Equality compares every field, so
    // the same uuid with a new title counts as different.
    bool isLive() const { return status == QStringLiteral("live"); }    bool operator==(const StreamSummary &) const = default;
};

// One live session of a stream.
struct EventSummary {
    qint64 id = 0;
    std::optional<QString> uuid;
    std::optional<QString> title;
    QString status;
    std::optional<QString> url;

    static EventSummary fromJson(const Json &json);
    bool isOpen() const;
    EventSummary copyWithStatus(const QString &newStatus) const;
};

// The studio's starting data.
struct CreatorHome {
    bool canBroadcast = false;
    std::optional<OrgSummary> organization;
    std::optional<StreamSummary> stream;
    QList<StreamSummary> streams;
    std::optional<EventSummary> openEvent;
    bool needsUpgrade = false;
    std::optional<QString> billingUrl;

    static CreatorHome fromJson(const Json &json);
};

// Where to publish.
struct PublishInfo {
    QString whipUrl;
    std::optional<StreamSummary> stream;
    std::optional<EventSummary> event;

    static PublishInfo fromJson(const Json &json);
};

struct GalleryItem {
    qint64 id = 0;
    QString url;
    QString type;
    std::optional<QString> caption;
    std::optional<QString> posterUrl;

    static GalleryItem fromJson(const Json &json);
    // Whatever is not exactly "video", an empty type included, counts as no video.
    bool isVideo() const { return type == QStringLiteral("video"); }
};

struct LibraryAsset {
    qint64 id = 0;
    QString title;
    QString url;

    static LibraryAsset fromJson(const Json &json);
};

// The song slide on the listen page.
struct SongCue {
    std::optional<qint64> id;
    QString title;
    QString text;
    qint64 slideIndex = 0;
    qint64 slideCount = 1;

    static SongCue fromJson(const Json &json);
};

struct DisplaySongItem {
    qint64 id = 0;
    QString title;
    QStringList slides;
    // Kept apart from `slides`, because a song can be listed without them; do not take the list's
    // size for the count.
    qint64 slideCount = 0;

    static DisplaySongItem fromJson(const Json &json);
    bool operator==(const DisplaySongItem &) const = default;
};

// The scripture passage on the listen page.
struct ScriptureCue {
    QString ref;
    QString text;

    static ScriptureCue fromJson(const Json &json);
};

struct ScriptureSuggestion {
    QString ref;
    QString preview;

    static ScriptureSuggestion fromJson(const Json &json);
};

} // namespace korvel
