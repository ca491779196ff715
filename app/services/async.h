#pragma once

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace korvel {

// The text a failure carries: an ApiException's or platform failure's message, another
// exception's text without its first "Exception: ". None for no failure, or one that is
// no exception.
std::optional<QString> failureText(std::exception_ptr failure);

// The operator text of any failure: its failureText, else a generic sentence.
QString operatorText(std::exception_ptr failure);

// Starts work nobody waits for. A failure goes to `onFailure` as operator text, never
// out of the event loop; work whose owner went away (Discarded) ends without a word.
void spawn(QCoro::Task<> task, std::function<void(const QString &)> onFailure = {});

} // namespace korvel
