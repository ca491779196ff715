#pragma once

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>

namespace korvel {

// The operator text of any failure: an ApiException's message, a decoding or platform
// failure's text, otherwise the text form without its first "Exception: ".
QString operatorText(std::exception_ptr failure);

// Starts work nobody waits for. A failure goes to `onFailure` as operator text, never
// out of the event loop; work whose owner went away (Discarded) ends without a word.
void spawn(QCoro::Task<> task, std::function<void(const QString &)> onFailure = {});

} // namespace korvel
