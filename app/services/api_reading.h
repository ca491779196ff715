#pragma once

// How the service client reads its answers: tolerant of what it does not need.

#include "models/json_reading.h"
#include "services/api_client.h"

#include <QString>

#include <optional>

namespace korvel::api_reading {

inline std::optional<Json> member(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : std::optional<Json>(*it);
}

// "Object via asJsonMap": tolerant, anything but an object is none.
inline std::optional<Json> objectAt(const Json &object, const char *key)
{
    const auto value = member(object, key);
    return value ? asJsonMap(*value) : std::nullopt;
}

// The record under key of an answer that must carry one; otherwise the operation
// fails with `failure`.
template <typename Record>
Record requiredRecord(const Json &answer, const char *key, const QString &failure)
{
    const auto object = objectAt(answer, key);
    if (!object)
        throw ApiException(failure);
    return Record::fromJson(*object);
}

inline std::optional<QString> liveBoardText(const Json &object)
{
    const auto value = member(object, "live_board");
    if (value && value->is_string())
        return toQString(value->get_ref<const std::string &>());
    return std::nullopt;
}

} // namespace korvel::api_reading
