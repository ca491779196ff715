/*
 * Pins the text an operator gets when a mixer action fails, as tables of input and exact expected
 * output. One test wraps each row in a real exception and passes it to `mixerOperatorError`;
 * another gives plain strings to `_clean`, which strips technical wrappers and swaps known phrases
 * for advice. The third turns a `PlatformError` into text and cleans that result, which keeps the
 * written form and the stripping in step. Rows share only constants, so they can run in any order.
 */
#include "test_environment.h"

#include "broadcast/mixer_errors.h"
#include "services/api_client.h"

using namespace korvel;

// Test columns and QFETCH need the type registered. The macro has to stand outside every namespace
// and before its first use in a column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// These must match the mixer's own texts letter for letter, so a change of wording there has to be
// made here as well.
const QString kGeneric = QStringLiteral("Something went wrong. Try again.");
const QString kNotQueued = QStringLiteral("That track is not in the playlist. Press Queue, then Play.");
const QString kBusyWhileLive = QStringLiteral("Could not play that track while live. Pause, Queue again, then Play.");
const QString kPlayFailed = QStringLiteral("Could not play that track. Queue it again, then Play.");
const QString kQueueFailed = QStringLiteral("Could not add that track to the playlist. Try Queue again.");
const QString kTooMany = QStringLiteral("Too many tracks playing. Pause one, then Play.");

// As an expected value it means that nothing worth showing is left, which is not the same as an
// empty text.
const std::optional<QString> none;

// `some("")` is a text that is present but empty, unlike `none`.
std::optional<QString> some(const char *text)
{
    return QString::fromUtf8(text);
}

// kind: "plain" a std::runtime_error with `message` as what(), "api" an ApiException,
// "platform" a PlatformError, "foreign" a thrown int, "null" no failure at all.
std::exception_ptr failureOf(const QString &kind, const QString &code, const QString &message,
                             const QString &details)
{
    // `make_exception_ptr` carries each type without a throw in the test. `code` and `details`
    // count for "platform" alone.
    if (kind == QLatin1String("plain"))
        return std::make_exception_ptr(std::runtime_error(message.toStdString()));
    // The status is the same for each row, so a number in the result can only come from the
    // message.
    if (kind == QLatin1String("api"))
        return std::make_exception_ptr(ApiException(message, 500));
    if (kind == QLatin1String("platform"))
        return std::make_exception_ptr(PlatformError(code, message, details));
    // An int has no what(), so there is no text to recover from it.
    if (kind == QLatin1String("foreign"))
        return std::make_exception_ptr(42);
    // A misspelt kind also ends here and would silently test the case of no failure.
    return {};
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data"; renaming one of
// a pair separates them.
class TestMixerErrors : public QObject
{
    Q_OBJECT

private slots:
    void operatorError_data();
    void operatorError();
    void clean_data();
    void clean();
    void platformTextForm_data();
    void platformTextForm();
};

void TestMixerErrors::operatorError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("expected");

    // "Exception: " is removed from the middle of the text. The closing parenthesis stays because
    // a full stop follows it.
    QTest::newRow("failed download while queueing loses both prefixes")
        << "plain" << "" << "Could not queue that track. Exception: Could not download that track (HTTP 404)." << ""
        << "Could not queue that track. Could not download that track (HTTP 404).";
    // The advice must survive a second pass, since a failure may already carry it as its text.
    QTest::newRow("engine advice comes back unchanged") << "plain" << "" << kNotQueued << "" << kNotQueued;
    QTest::newRow("plain failure with a known phrase") << "plain" << "" << "AVFAudio error -50" << "" << kBusyWhileLive;
    QTest::newRow("plain failure with an empty text") << "plain" << "" << "" << "" << kGeneric;
    QTest::newRow("plain failure with a blank text") << "plain" << "" << " \t " << "" << kGeneric;
    // One closing parenthesis at the very end is dropped even when it belongs to the message, so
    // "(410)" becomes "(410".
    QTest::newRow("service failure shows its message") << "api" << "" << "Asset is gone (410)" << ""
                                                       << "Asset is gone (410";
    QTest::newRow("leading prefix of a message is removed") << "api" << "" << "Exception: Disk full" << ""
                                                            << "Disk full";
    QTest::newRow("prefix in another case stays") << "api" << "" << "exception: Disk full" << ""
                                                  << "exception: Disk full";
    QTest::newRow("foreign failure") << "foreign" << "" << "" << "" << kGeneric;
    QTest::newRow("no failure at all") << "null" << "" << "" << "" << kGeneric;

    // With neither message nor details the code picks the text: "queue" has its own, "play" and
    // "restart" share one, and other codes get the general text.
    QTest::newRow("queue without message or details") << "platform" << "queue" << "" << "" << kQueueFailed;
    QTest::newRow("play without message or details") << "platform" << "play" << "" << "" << kPlayFailed;
    QTest::newRow("restart without message or details") << "platform" << "restart" << "" << "" << kPlayFailed;
    QTest::newRow("unknown code") << "platform" << "seek" << "" << "" << kGeneric;
    // Codes are compared with case, unlike the known phrases.
    QTest::newRow("code in another case is unknown") << "platform" << "Queue" << "" << "" << kGeneric;
    // Three spaces count as no message, so the details are used, and their phrase is found in
    // spite of its capitals.
    QTest::newRow("blank message, details mention too many tracks")
        << "platform" << "play" << "   " << "Player pool: TOO MANY Tracks open" << kTooMany;
    // The details hold a phrase that would give the advice on too many tracks, which shows that
    // they are not consulted once the message has text.
    QTest::newRow("message wins over details") << "platform" << "play" << "Output device lost"
                                               << "too many tracks" << "Output device lost";
    QTest::newRow("message mapped onto advice") << "platform" << "play" << "Cannot Do In Current Context" << ""
                                                << kBusyWhileLive;
    // Details are unwrapped like a message: "PlatformError(load, " goes from the front and ",
    // null)" from the end.
    QTest::newRow("details in a platform wrapper") << "platform" << "queue" << ""
                                                   << "PlatformError(load, Unsupported format, null)"
                                                   << "Unsupported format";
    // The details trim to ")" and lose that too, so both texts are empty and the code decides.
    QTest::newRow("message and details stripped to nothing fall back to the code")
        << "platform" << "queue" << "  " << " ) " << kQueueFailed;
    // The message is not blank, but nothing is left once it is unwrapped, so it must be judged
    // after cleaning and not before.
    QTest::newRow("message that only names a missing value falls back to the code")
        << "platform" << "restart" << "PlatformError(restart, null, null)" << "" << kPlayFailed;
}

void TestMixerErrors::operatorError()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, details);

    // QTEST compares with the "expected" column of the current row.
    QTEST(mixerOperatorError(failureOf(kind, code, message, details)), "expected");
}

void TestMixerErrors::clean_data()
{
    QTest::addColumn<std::optional<QString>>("input");
    QTest::addColumn<std::optional<QString>>("expected");

    QTest::newRow("none") << none << none;
    QTest::newRow("empty") << some("") << none;
    QTest::newRow("white space") << some(" \n\t ") << none;
    QTest::newRow("plain text keeps its case") << some("  Output Device Lost  ") << some("Output Device Lost");

    QTest::newRow("platform text form with a message") << some("PlatformError(queue, Decoder failed, null)")
                                                       << some("Decoder failed");
    // Only the code is dropped from the front; details that are present stay behind the message,
    // after a comma.
    QTest::newRow("platform text form with message and details")
        << some("PlatformError(play, Decoder failed, code 7)") << some("Decoder failed, code 7");
    QTest::newRow("platform text form without message") << some("PlatformError(queue, null, null)") << none;
    // The front stays because the name is in lower case, yet ", null)" still goes: the two ends
    // are stripped independently.
    QTest::newRow("wrapper name is case-sensitive") << some("platformerror(queue, Decoder failed, null)")
                                                    << some("platformerror(queue, Decoder failed");
    // The front is not recognised with this code, so only the last parenthesis is lost.
    QTest::newRow("code holding a comma is no wrapper") << some("PlatformError(a,b, Decoder failed)")
                                                        << some("PlatformError(a,b, Decoder failed");
    // Missing values are removed from the end even when no wrapper opens the text.
    QTest::newRow("two missing values at the end") << some("Decoder failed, null, null)") << some("Decoder failed");
    QTest::newRow("one missing value at the end") << some("Decoder failed, null)") << some("Decoder failed");
    QTest::newRow("unrelated closing parenthesis") << some("Load failed (code 7)") << some("Load failed (code 7");
    QTest::newRow("only one closing parenthesis goes") << some("Load failed ((7))") << some("Load failed ((7)");
    // The prefix is removed where it first occurs, not just at the start, and the second one
    // stays.
    QTest::newRow("only the first prefix goes") << some("A Exception: B Exception: C") << some("A B Exception: C");
    QTest::newRow("prefix in another case stays") << some("EXCEPTION: C") << some("EXCEPTION: C");
    // Without "PlatformError(x, ", "Exception: " and ")" the text is empty, and that must come out
    // as no text at all.
    QTest::newRow("nothing but wrappers") << some("PlatformError(x, Exception: )") << none;

    // A known phrase replaces the whole text, so the name of the asset is lost on purpose of the
    // rule.
    QTest::newRow("track not found") << some("Track Not Found: asset-3") << some(kNotQueued.toUtf8());
    QTest::newRow("not queued") << some("asset-3 is NOT QUEUED") << some(kNotQueued.toUtf8());
    QTest::newRow("audio unit busy code") << some("OSStatus error 10875") << some(kBusyWhileLive.toUtf8());
    QTest::newRow("cannot do in current context") << some("Player: cannot do in current context")
                                                  << some(kBusyWhileLive.toUtf8());
    QTest::newRow("avfaudio") << some("com.apple.coreaudio.AVFAudio error -50") << some(kBusyWhileLive.toUtf8());
    QTest::newRow("too many tracks") << some("Too Many Tracks") << some(kTooMany.toUtf8());
    // The order of the checks decides, not the place in the text: "too many tracks" stands first
    // here, but "track not found" is looked for earlier.
    QTest::newRow("earlier phrase wins") << some("too many tracks; track not found") << some(kNotQueued.toUtf8());
    // The wrapper must not hide a phrase, so the advice comes out as it does for the bare text.
    QTest::newRow("phrase inside a wrapper") << some("PlatformError(play, too many tracks, null)")
                                             << some(kTooMany.toUtf8());
}

void TestMixerErrors::clean()
{
    QFETCH(std::optional<QString>, input);
    QTEST(_clean(input), "expected");
}

void TestMixerErrors::platformTextForm_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("cleaned");

    // An empty message or empty details are written as the word "null", which `_clean` later has
    // to take away again.
    QTest::newRow("code only") << "queue" << "" << "" << "PlatformError(queue, null, null)" << none;
    QTest::newRow("message") << "queue" << "Decoder failed" << "" << "PlatformError(queue, Decoder failed, null)"
                             << some("Decoder failed");
    // Missing values are removed only at the end, so the "null" in the message's place stays in
    // front of "busy".
    QTest::newRow("details only") << "play" << "" << "busy" << "PlatformError(play, null, busy)"
                                  << some("null, busy");
    QTest::newRow("everything") << "play" << "Decoder failed" << "busy"
                                << "PlatformError(play, Decoder failed, busy)" << some("Decoder failed, busy");
}

void TestMixerErrors::platformTextForm()
{
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, details);

    const QString text = textForm(PlatformError(code, message, details));
    QTEST(text, "text");
    // Cleans the text just produced and not the one in the table, so this checks the real round
    // trip. It is reached only when the comparison above passed, because a failed QTEST leaves the
    // function.
    QTEST(_clean(text), "cleaned");
}

KORVEL_TEST_CORE_MAIN(TestMixerErrors)
#include "tst_mixer_errors.moc"
