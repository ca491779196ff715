/*
 * Turns a caught failure into one sentence for the operator. `mixerOperatorError` takes out the
 * platform error, if it is one, and passes its message and then its details through `_clean`,
 * which strips wrappers and swaps known phrases for advice. Only when neither leaves any text does
 * the error's code choose the sentence, with a generic one as the last resort.
 */
#include "broadcast/mixer_errors.h"

#include "services/async.h"

#include <QRegularExpression>

#include <array>

namespace korvel {
namespace {

const QString kGeneric = QStringLiteral("Something went wrong. Try again.");
const QString kNotQueued = QStringLiteral("That track is not in the playlist. Press Queue, then Play.");
const QString kBusyWhileLive = QStringLiteral("Could not play that track while live. Pause, Queue again, then Play.");
const QString kPlayFailed = QStringLiteral("Could not play that track. Queue it again, then Play.");
const QString kQueueFailed = QStringLiteral("Could not add that track to the playlist. Try Queue again.");
const QString kTooMany = QStringLiteral("Too many tracks playing. Pause one, then Play.");
const QString kExceptionPrefix = QStringLiteral("Exception: ");

struct Advice {
    // Must be in lower case: `_clean` searches a lowered copy of the text, so a capital here would
    // never match.
    QLatin1StringView phrase;
    const QString &text;
};

// First match wins, so the order matters.
const std::array<Advice, 6> kAdvice{{
    {QLatin1StringView("track not found"), kNotQueued},
    {QLatin1StringView("not queued"), kNotQueued},
    {QLatin1StringView("10875"), kBusyWhileLive},
    {QLatin1StringView("cannot do in current context"), kBusyWhileLive},
    {QLatin1StringView("avfaudio"), kBusyWhileLive},
    {QLatin1StringView("too many tracks"), kTooMany},
}};

QString orNull(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("null") : text;
}

void stripSuffix(QString &text, QLatin1StringView suffix)
{
    if (text.endsWith(suffix))
        text.chop(suffix.size());
}

} // namespace

QString textForm(const PlatformError &error)
{
    // `_clean` takes this form apart again, so the two must change together. Passing all three
    // values to one `arg` call keeps a `%1` inside a message from being filled in.
    return QStringLiteral("PlatformError(%1, %2, %3)").arg(error.code, orNull(error.message), orNull(error.details));
}

std::optional<QString> _clean(const std::optional<QString> &input)
{
    if (!input)
        return std::nullopt;
    QString text = input->trimmed();
    if (text.isEmpty())
        return std::nullopt;

    static const QRegularExpression wrapperStart(QStringLiteral("^PlatformError\\([^,]+, "));
    text.remove(wrapperStart);
    // The longest ending goes first; otherwise `, null)` would match and leave a `, null` behind.
    // `PlatformError(play, null, null)` shrinks to `null, null)`, then to `null`, which is turned
    // away below.
    stripSuffix(text, QLatin1StringView(", null, null)"));
    stripSuffix(text, QLatin1StringView(", null)"));
    stripSuffix(text, QLatin1StringView(")"));
    if (const qsizetype at = text.indexOf(kExceptionPrefix); at >= 0)
        text.remove(at, kExceptionPrefix.size());

    text = text.trimmed();
    // A platform error without a message leaves its placeholder behind; that is no
    // sentence for the operator.
    if (text.isEmpty() || text == QLatin1StringView("null"))
        return std::nullopt;

    // Lowered only for the search, so a text without a match is returned in its own case.
    const QString lower = text.toLower();
    for (const Advice &advice : kAdvice) {
        if (lower.contains(advice.phrase))
            return advice.text;
    }
    return text;
}

QString mixerOperatorError(std::exception_ptr failure)
{
    std::optional<PlatformError> platform;
    // Rethrowing a null pointer is undefined, so it is skipped.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const PlatformError &error) {
            platform = error;
        } catch (...) {
        }
    }
    if (!platform)
        return _clean(failureText(failure)).value_or(kGeneric);

    std::optional<QString> cleaned = _clean(platform->message);
    // Reached when the message was empty or only a placeholder.
    if (!cleaned && !platform->details.isEmpty())
        cleaned = _clean(platform->details);
    if (cleaned)
        return *cleaned;

    const QString &code = platform->code;
    if (code == QLatin1StringView("play") || code == QLatin1StringView("restart"))
        return kPlayFailed;
    if (code == QLatin1StringView("queue"))
        return kQueueFailed;
    return kGeneric;
}

} // namespace korvel
