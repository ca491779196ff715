#pragma once

#include "platform/platform_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace korvel {

// "PlatformError(code, message, details)", with "null" for an empty message or details:
// the form in which a platform error shows up inside other failures' texts.
QString textForm(const PlatformError &error);

// One short sentence for the console's error line after a queue, play or restart
// failure. Never empty; a null failure reads as a generic one.
QString mixerOperatorError(std::exception_ptr failure);

// Strips the wrappers a failure's text picks up on its way to the console and maps the
// engine's known phrases onto advice. None when nothing readable is left.
std::optional<QString> _clean(const std::optional<QString> &text);

} // namespace korvel
