#pragma once

#include <QString>

#include <stdexcept>

namespace korvel {

// A failure of a platform service (capture, devices, players, speech, storage).
class PlatformError : public std::runtime_error
{
public:
    PlatformError(QString code, QString message, QString details = {})
        : std::runtime_error(message.toStdString())
        , code(std::move(code))
        , message(std::move(message))
        , details(std::move(details))
    {
    }
    QString code;
    QString message;
    QString details;
};

} // namespace korvel
