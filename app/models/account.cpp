/*
 * Turns service JSON into account records, reading some fields it does not keep, and works out the
 * address of an organisation's public page.
 */
#include "models/account.h"

#include "core/service_config.h"

namespace korvel {

OrgSummary OrgSummary::fromJson(const Json &json)
{
    read::integer(json, "id");
    OrgSummary org;
    org.name = read::text(json, "name", {});
    org.slug = read::text(json, "slug", {});
    // Read for the type check alone: a number here throws and makes the whole record unreadable,
    // while a missing or null value passes.
    read::optionalText(json, "theme_color");
    read::optionalText(json, "artwork_url");
    org.channelUrl = read::optionalText(json, "channel_url");
    read::optionalBoolean(json, "can_broadcast");
    org.creatorType = read::optionalText(json, "creator_type");
    return org;
}

QString OrgSummary::publicChannelUrl() const
{
    // An empty channel_url counts as absent, so slug "demo" then gives the origin followed by
    // /c/demo.
    if (channelUrl && !channelUrl->isEmpty())
        return *channelUrl;
    return ServiceConfig::origin() + QStringLiteral("/c/") + slug;
}

AppUser AppUser::fromJson(const Json &json)
{
    // Organisations are not kept, but an unreadable one still makes the user unreadable.
    read::recordList<OrgSummary>(json, "organizations");
    read::integer(json, "id");
    AppUser user;
    user.name = read::text(json, "name", {});
    read::optionalText(json, "email");
    read::optionalBoolean(json, "onboarded");
    return user;
}

} // namespace korvel
