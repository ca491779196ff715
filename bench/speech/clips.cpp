/*
 * Turns scripture references into scripts for speech tests, and text into 16 kHz mono samples. The
 * clip builders fill in the words, the expected reference, the voice, the speed and sometimes
 * noise settings; they leave the audio empty. Synthesis goes through external programs and keeps
 * its results as raw files in a cache directory. findSpeech needs a clip whose audio has been
 * filled in, and speechRms needs the bounds that findSpeech sets. The piper directory and the
 * voice list are shared statics handed out by reference, so set them before speaking or building
 * clips.
 */
#include "clips.h"

#include "scripture/book_completion.h"
#include "scripture/spoken_reference.h"
#include "scripture/verse_navigation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace korvel;

// The acoustic model is American English; these espeak-ng voices are the ones it hears as
// speech rather than as a synthesiser. The other accents are measured on their own.
const char *const kVoices[9] = {"en-us", "en-us+f1", "en-us+f2", "en-us+f5", "en-us+m1",
                               "en-us+m3", "en-us+m5", "en-us+m6", "en-us+klatt2"};
const char *const kOtherVoices[6] = {"en", "en+f3", "en+m3", "en-gb-x-rp", "en-029",
                                    "en-us+f3"};

// ---- speaking ------------------------------------------------------------------------

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // A program that cannot be started also makes waitForFinished return false, so a missing tool
    // ends up here as well. The exit code only means something after a normal exit, hence the
    // order of the tests.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// An unreadable file and an empty one both give an empty vector, so callers cannot tell them
// apart.
std::vector<int16_t> readRaw(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Two bytes make one sample, and the division drops an odd last byte. The bytes are copied in
    // the machine's own order, which is what sox writes for raw output unless told otherwise.
    std::vector<int16_t> out(std::size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// Returns a reference so that the caller can assign the directory. It must be set before speak()
// gets a "piper:" voice, because both the program and the model paths are built from it.
QString &piperDir()
{
    static QString dir;
    return dir;
}

// espeak-ng (or piper) at its own rate, then sox to 16 kHz mono S16; cached by what was
// said how.
std::vector<int16_t> speak(const QString &text, const QString &voice, int speed,
                           const QString &cacheDir)
{
    // Only voice, speed and text go into the key, cut to 16 hex digits. After changing anything
    // else that alters the sound, such as the sox gain or the length scale formula, delete the
    // cached files or the old audio will be returned.
    const QByteArray key = QCryptographicHash::hash(
        (voice + u'|' + QString::number(speed) + u'|' + text).toUtf8(),
        QCryptographicHash::Sha1).toHex().left(16);
    const QString raw = cacheDir + QStringLiteral("/tts-") + QString::fromLatin1(key) + QStringLiteral(".raw");
    if (QFile::exists(raw))
        return readRaw(raw);
    // One temporary name serves each synthesis in this directory, so calls that share a cacheDir
    // must run one after another.
    const QString wav = cacheDir + QStringLiteral("/tts-tmp.wav");
    if (voice.startsWith(QLatin1String("piper:"))) {
        // The same pace as espeak-ng's words a minute, as piper's length scale.
        QProcess p;
        // A larger length scale is slower speech: speed 130 gives 1.23, 160 gives 1.00 and 190
        // gives 0.84. mid(6) removes the "piper:" prefix to leave the model name.
        p.start(piperDir() + QStringLiteral("/venv/bin/piper"),
                {"-m", piperDir() + "/voices/" + voice.mid(6) + ".onnx", "-f", wav, "--length-scale",
                 QString::number(160.0 / speed, 'f', 2)});
        // The text goes in through standard input, which run() has no way to feed. Closing the
        // channel marks the end of input; otherwise piper could wait for more lines until the
        // timeout.
        p.write(text.toUtf8() + '\n');
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "piper failed: %s\n", p.readAllStandardError().constData());
            return {};
        }
    } else if (!run("espeak-ng", {"-v", voice, "-s", QString::number(speed), "-w", wav, text})) {
        return {};
    }
    // The 0.8 comes before the input file, so it scales the input and leaves headroom for peaks
    // that resampling may raise.
    if (!run("sox", {"-v", "0.8", wav, "-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16",
                     "-c", "1", raw}))
        return {};
    return readRaw(raw);
}

// Two minutes of noise, 1,920,000 samples, made once per colour and then reused. The colour must
// form a sox synth type when "noise" is added, as "pink" gives "pinknoise".
std::vector<int16_t> makeNoise(const QString &colour, const QString &dir)
{
    const QString raw = dir + QStringLiteral("/noise-") + colour + QStringLiteral(".raw");
    if (!QFile::exists(raw)
        && !run("sox", {"-n", "-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16",
                        "-c", "1", raw, "synth", "120", colour + QStringLiteral("noise")}))
        return {};
    return readRaw(raw);
}

double rms(const int16_t *s, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// First and one-past-last sample of speech: 10 ms frames within 35 dB of the loudest.
void findSpeech(Clip &c)
{
    // Whole frames only: a remainder shorter than 10 ms at the end of the audio is not examined.
    const std::size_t frame = kRate / 100;
    const std::size_t frames = c.audio.size() / frame;
    double peak = 0;
    for (std::size_t f = 0; f < frames; ++f)
        peak = std::max(peak, rms(&c.audio[f * frame], frame));
    // 35 dB down is a factor of about 0.0178, so a peak of 8000 gives a threshold of 142. Below a
    // peak of about 1687 the minimum of 30 takes over, which keeps very faint sound from counting
    // as speech.
    const double floor = std::max(peak * std::pow(10.0, -35.0 / 20), 30.0);
    // first starts past the last frame to mean "none found"; a silent clip then ends with both
    // bounds at 0.
    std::size_t first = frames, last = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (rms(&c.audio[f * frame], frame) > floor) {
            first = std::min(first, f);
            // One past the current frame, so the end is exclusive. Pauses between words stay
            // inside the span because only the outermost loud frames matter.
            last = f + 1;
        }
    }
    c.speechBegin = first < frames ? first * frame : 0;
    c.speechEnd = last * frame;
}

// Measures only the span between the bounds, so silence around the words does not pull the level
// down.
double speechRms(const Clip &c)
{
    return rms(&c.audio[c.speechBegin], c.speechEnd - c.speechBegin);
}

// ---- what is said ----------------------------------------------------------------------

QString numberWords(int n)
{
    static const char *const units[] = {
        "", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
        "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
        "eighteen", "nineteen"};
    static const char *const tens[] = {"", "", "twenty", "thirty", "forty", "fifty",
                                       "sixty", "seventy", "eighty", "ninety"};
    if (n < 20)
        return QString::fromLatin1(units[n]);
    if (n < 100)
        return QString::fromLatin1(tens[n / 10]) + (n % 10 ? u' ' + QString::fromLatin1(units[n % 10]) : QString());
    const QString head = n % 100 ? QStringLiteral("one hundred and ") : QStringLiteral("one hundred");
    return head + (n % 100 ? numberWords(n % 100) : QString());
}



// The ways people say a book, by canonical name (without the parser's mishearing aliases).
std::map<QString, std::vector<QString>> spokenNames()
{
    std::map<QString, std::vector<QString>> out;
    for (const SpokenBookName &n : spokenBookNames()) {
        if (n.spoken == QLatin1String("ecclesiastics"))
            continue;
        // Turns the list round, from spoken name to book into book to its spoken names, so
        // referenceClips can pick one at random for a given book.
        out[QString(n.book)].push_back(QString(n.spoken));
    }
    return out;
}

// John, 3, 16, 18 gives "John 3:16-18"; an end equal to the verse gives "John 3:16".
// referenceClips compares this text with the parser's result, so the two formats must stay
// identical.
QString refString(const QString &book, int c, int v, int e)
{
    QString s = book + u' ' + QString::number(c) + u':' + QString::number(v);
    if (e > v)
        s += u'-' + QString::number(e);
    return s;
}

// The voices that speak: espeak-ng's, or with --piper its neural voices ("piper:NAME").
std::vector<QString> &voices()
{
    // Callers may replace the contents, but the list must not be left empty, since voiceAndNoise
    // draws an index from 0 to size - 1.
    static std::vector<QString> list(std::begin(kVoices), std::end(kVoices));
    return list;
}

// The order and number of draws matter: adding or moving one changes the clips that follow for the
// same seed. About a third of clips get noise; the others keep the Clip defaults.
void voiceAndNoise(Clip &c, Rng &rng, bool otherAccent)
{
    c.voice = otherAccent ? QString::fromLatin1(kOtherVoices[rng.in(0, int(std::size(kOtherVoices)) - 1)])
                          : voices()[std::size_t(rng.in(0, int(voices().size()) - 1))];
    c.speed = rng.in(130, 190);
    if (rng.chance(0.35)) {
        c.noise = rng.in(1, 2);
        c.snrDb = rng.real(15, 25);
    }
}

std::vector<Clip> referenceClips(int count, Rng &rng, bool otherAccent)
{
    const auto names = spokenNames();
    const QStringList &books = canonicalBooks();
    const std::vector<QString> leadIns = {
        "turn with me to", "open your bibles to", "let's read", "our text this morning is",
        "please turn in your bibles to", "turn to", "we are reading today from",
        "the book of", "listen to these words from"};
    const std::vector<QString> trailers = {"and let us read together",
                                           "if you would please stand",
                                           "and we will read it aloud"};
    std::vector<Clip> out;
    for (int i = 0; i < count; ++i) {
        // Goes round the books in order rather than at random, so coverage stays even whatever the
        // seed.
        const int bookIndex = i % int(books.size());
        const QString &book = books[bookIndex];
        const auto counts = verseCountsAt(bookIndex);
        const std::vector<QString> &spoken = names.at(book);
        Clip c;
        // Draws a new script until the parser reads it back as intended. After fifty failures the
        // text is still empty and the clip is dropped, so the result can hold fewer than count
        // clips.
        for (int attempt = 0; attempt < 50; ++attempt) {
            QString name = spoken[std::size_t(rng.in(0, int(spoken.size()) - 1))];
            if (name == QLatin1String("revelations") && rng.chance(0.6))
                name = QStringLiteral("revelation");
            const int chapter = rng.in(1, std::min<int>(int(counts.size()), 99));
            const int verses = std::min<int>(counts[std::size_t(chapter - 1)], 99);
            // Stops one short of the last verse to leave room for a range. With 31 verses, verse
            // 30 can only end at 31, and verse 25 ends anywhere from 26 to 31.
            const int verse = rng.in(1, std::max(1, verses - 1));
            const int end = verses > verse ? rng.in(verse + 1, std::min(verses, verse + 10)) : verse;
            const QString cw = numberWords(chapter), vw = numberWords(verse), ew = numberWords(end);
            // The weights add up to 13, and the four range shapes take 6 of them. Their order must
            // match both shapeNames and the switch below.
            const int shape = std::discrete_distribution<int>({3, 3, 2, 2, 1, 1, 1})(rng.gen);
            const bool range = shape == 2 || shape == 3 || shape == 5 || shape == 6;
            // Only happens in a chapter with a single verse, where no range can be said.
            if (range && end == verse)
                continue;
            static const char *const shapeNames[] = {"chapter C verse V", "C V",
                                                     "chapter C verses V through E", "C V through E",
                                                     "C verse V", "chapter C verses V to E",
                                                     "C verses V and E"};
            QString ref;
            switch (shape) {
            case 0: ref = name + " chapter " + cw + " verse " + vw; break;
            case 1: ref = name + u' ' + cw + u' ' + vw; break;
            case 2: ref = name + " chapter " + cw + " verses " + vw + " through " + ew; break;
            case 3: ref = name + u' ' + cw + u' ' + vw + " through " + ew; break;
            case 4: ref = name + u' ' + cw + " verse " + vw; break;
            case 5: ref = name + " chapter " + cw + " verses " + vw + " to " + ew; break;
            default: ref = name + u' ' + cw + " verses " + vw + " and " + numberWords(verse + 1); break;
            }
            // The "and" shape names the next verse instead of the drawn end: verse 4 is said as
            // "four and five" and expected as 4-5.
            const int shownEnd = !range ? verse : (shape == 6 ? verse + 1 : end);
            if (shape == 6 && verse + 1 > verses)
                continue;
            // Clears the wrapped and trailing flags that a rejected attempt may have set.
            c = Clip{};
            c.shape = QString::fromLatin1(shapeNames[shape]);
            c.intended = refString(book, chapter, verse, shownEnd);
            c.text = ref;
            if (rng.chance(0.3)) {
                c.text = rng.pick(leadIns) + u' ' + c.text;
                c.wrapped = true;
            }
            if (rng.chance(0.15)) {
                c.text += u' ' + rng.pick(trailers);
                c.wrapped = c.trailing = true;
            }
            // Some spoken shapes are ambiguous ("twenty one through five"); say another.
            if (parseSpokenReference(c.text) == c.intended)
                break;
            // Empty text marks the attempt as rejected for the check after the loop.
            c.text.clear();
        }
        if (c.text.isEmpty())
            continue;
        c.kind = otherAccent ? Kind::OtherAccent : Kind::Reference;
        voiceAndNoise(c, rng, otherAccent);
        out.push_back(std::move(c));
    }
    return out;
}

// References the parser cannot express: chapters or verses past ninety-nine, and a
// chapter named alone. Measured as "heard what was said", i.e. the parse of the script.
std::vector<Clip> sideClips(Rng &rng)
{
    const std::vector<std::pair<QString, QString>> hundreds = {
        {"psalm one hundred and nineteen verse one hundred and five", "Psalms 119:105"},
        {"psalm one hundred and three verses one through five", "Psalms 103:1-5"},
        {"psalm one hundred and twenty one verse one", "Psalms 121:1"},
        {"psalms one hundred and thirty nine verse fourteen", "Psalms 139:14"},
        {"psalm one hundred verse four", "Psalms 100:4"},
        {"psalm one hundred and forty five verse three", "Psalms 145:3"},
        {"psalm one hundred and fifty verse six", "Psalms 150:6"},
        {"psalm one hundred and nineteen verse eleven", "Psalms 119:11"},
    };
    const std::vector<std::pair<QString, QString>> chapters = {
        {"psalm twenty three", "Psalms 23"}, {"john three", "John 3"},
        {"romans eight", "Romans 8"}, {"isaiah fifty three", "Isaiah 53"},
        {"first corinthians thirteen", "1 Corinthians 13"}, {"hebrews eleven", "Hebrews 11"},
        {"psalm ninety one", "Psalms 91"}, {"matthew chapter five", "Matthew 5"},
    };
    // The scripts are fixed, but voice, speed and noise still come from rng, so they depend on the
    // draws made before this call.
    std::vector<Clip> out;
    for (const auto &[text, intended] : hundreds) {
        Clip c;
        c.kind = Kind::Hundreds;
        c.text = text;
        c.intended = intended;
        voiceAndNoise(c, rng);
        out.push_back(c);
    }
    for (const auto &[text, intended] : chapters) {
        Clip c;
        c.kind = Kind::ChapterOnly;
        c.text = text;
        c.intended = intended;
        voiceAndNoise(c, rng);
        out.push_back(c);
    }
    return out;
}

QStringList sermonLines()
{
    // The directory is a string literal supplied by the build, joined to the file name at compile
    // time.
    QFile f(QStringLiteral(KORVEL_BENCH_SPEECH_DIR "/sermon.txt"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        // Trimmed before the test, so indented # lines and lines of blanks are skipped too. A file
        // that cannot be opened gives an empty list without a message.
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            out << line;
    }
    return out;
}
