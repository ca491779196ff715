#pragma once

#include "models/json_reading.h"

namespace korvel {

// The organisation a creator account belongs to.
struct OrgSummary {
    QString name;
    QString slug;
    std::optional<QString> channelUrl;
    std::optional<QString> creatorType;

    static OrgSummary fromJson(const Json &json);

    bool isChurch() const { return creatorType == QStringLiteral("church"); }
    QString publicChannelUrl() const;
};

// The signed-in user.
struct AppUser {
    QString name;

    static AppUser fromJson(const Json &json);
};

} // namespace korvel
