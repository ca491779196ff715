#include "media/speech_decoder.h"

#include "scripture/spoken_reference.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace korvel {

namespace {

namespace fs = std::filesystem;

constexpr const char *kLanguageModel = "scripture.lm";
constexpr const char *kDictionary = "scripture.dict";
// Optional "-name value" lines that override the tuning below, so that a field test
// can retune without a rebuild.
constexpr const char *kOverrides = "decoder.params";

// The VAD's verdict is read between blocks, so a long block would blur where an
// utterance ends; 20 ms keeps that within one block of the truth.
constexpr std::size_t kMaxBlock = 320;
constexpr std::uint64_t kRate = 16000;

// Tuned with bench_speech. More Gaussians per frame buy most of the accuracy on voices
// unlike the model's training speakers; the flat second pass costs a third of the CPU for
// no measurable gain. The VAD closes an utterance after 0.4 s of silence: a speaker's
// pause inside "chapter three, verse sixteen" stays in one utterance, and the partial
// hypotheses show the reference before the utterance closes anyway.
const std::vector<std::pair<std::string, std::string>> &tuning()
{
    static const std::vector<std::pair<std::string, std::string>> values = {
        {"-topn", "64"},
        {"-fwdflat", "no"},
        {"-vad_postspeech", "40"},
    };
    return values;
}

void silenceLibraryLog()
{
    // sphinxbase logs through one process-wide stream; it prints pages per decoder.
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("speech model: " + what);
}

std::vector<std::pair<std::string, std::string>> readOverrides(const fs::path &file)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        if (!(words >> name) || name[0] != '-')
            continue;
        if (!(words >> value))
            fail("no value for " + name + " in " + file.string());
        out.emplace_back(name, value);
    }
    return out;
}

// How far down the decoder's list of readings to look for a passage that exists.
constexpr int kReadingsTried = 30;

bool isFiller(const std::string &word)
{
    return word.empty() || word[0] == '<' || word[0] == '[' || word[0] == '+';
}

// pocketsphinx's words as the scripture parser wants them: lower case, no silence or
// noise markers, "word(2)" pronunciation variants folded into "word".
std::string normalise(const char *hyp)
{
    std::string out;
    if (!hyp)
        return out;
    std::istringstream words(hyp);
    std::string word;
    while (words >> word) {
        if (isFiller(word))
            continue;
        if (word.back() == ')') {
            const auto open = word.rfind('(');
            if (open != std::string::npos && open > 0)
                word.erase(open);
        }
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

} // namespace

struct SpeechDecoder::Impl
{
    ps_decoder_t *ps = nullptr;
    cmd_ln_t *config = nullptr;
    bool heardSpeech = false; // the utterance under way has had speech in it
    bool inSpeech = false;
    std::string partial;
    std::uint64_t fed = 0;
    std::uint64_t begin = 0;

    ~Impl()
    {
        if (ps)
            ps_free(ps);
        if (config)
            cmd_ln_free_r(config);
    }

    // The best of the decoder's other readings that names a passage the Bible has.
    // Call after ps_end_utt.
    std::optional<std::string> possibleReading()
    {
        ps_nbest_t *reading = ps_nbest(ps);
        for (int n = 0; reading && n < kReadingsTried; ++n, reading = ps_nbest_next(reading)) {
            std::string words = normalise(ps_nbest_hyp(reading, nullptr));
            if (namesPossiblePassage(QString::fromStdString(words))) {
                ps_nbest_free(reading);
                return words;
            }
        }
        if (reading)
            ps_nbest_free(reading);
        return std::nullopt;
    }

    SpeechDecoder::Hypothesis endUtterance()
    {
        ps_end_utt(ps);
        Hypothesis h{normalise(ps_get_hyp(ps, nullptr)), true, begin, fed};
        // A passage the Bible does not have was heard: the speaker named one it has,
        // which a close second reading may hold.
        if (namesImpossiblePassage(QString::fromStdString(h.words)))
            if (std::optional<std::string> reading = possibleReading())
                h.words = std::move(*reading);
        // The same decoder goes on listening: its cepstral mean and noise floor carry over.
        ps_start_utt(ps);
        heardSpeech = false;
        partial.clear();
        return h;
    }
};

SpeechDecoder::SpeechDecoder(const std::string &modelDir, const std::string &assetsDir, const std::string &voice)
    : d(std::make_unique<Impl>())
{
    silenceLibraryLog();

    fs::path model(modelDir);
    const fs::path assets(assetsDir);
    std::error_code ec;
    // Debian's package folder holds the acoustic model one level down, beside the stock
    // dictionary; take either.
    if (!fs::is_regular_file(model / "mdef", ec) && fs::is_regular_file(model / "en-us" / "mdef", ec))
        model /= "en-us";
    if (!fs::is_regular_file(model / "mdef", ec))
        fail("no acoustic model in " + modelDir);
    const fs::path lm = assets / kLanguageModel;
    const fs::path dict = assets / kDictionary;
    if (!fs::is_regular_file(lm, ec) || !fs::is_regular_file(dict, ec))
        fail("no language model or dictionary in " + assetsDir);

    std::vector<std::pair<std::string, std::string>> args = {
        {"-hmm", model.string()},
        {"-lm", lm.string()},
        {"-dict", dict.string()},
    };
    if (!voice.empty()) {
        const fs::path learned(voice);
        if (!fs::is_regular_file(learned / "means", ec) || !fs::is_regular_file(learned / "variances", ec))
            fail("no learned voice in " + voice);
        args.emplace_back("-mean", (learned / "means").string());
        args.emplace_back("-var", (learned / "variances").string());
    }
    for (const auto &a : tuning())
        args.push_back(a);
    for (auto &o : readOverrides(assets / kOverrides)) {
        auto same = std::find_if(args.begin(), args.end(),
                                 [&](const auto &a) { return a.first == o.first; });
        if (same != args.end())
            same->second = o.second;
        else
            args.push_back(std::move(o));
    }

    // cmd_ln_parse_r skips argv[0] as the program name and copies the values it keeps.
    std::vector<char *> argv{const_cast<char *>("korvel")};
    for (auto &a : args) {
        argv.push_back(a.first.data());
        argv.push_back(a.second.data());
    }
    d->config = cmd_ln_parse_r(nullptr, ps_args(), int(argv.size()), argv.data(), TRUE);
    if (!d->config)
        fail("bad decoder settings for " + assetsDir);
    d->ps = ps_init(d->config);
    if (!d->ps)
        fail("pocketsphinx could not load " + modelDir + " with " + assetsDir);
    if (ps_start_utt(d->ps) < 0)
        fail("pocketsphinx would not start listening");
}

SpeechDecoder::~SpeechDecoder() = default;

std::vector<SpeechDecoder::Hypothesis> SpeechDecoder::feed(const int16_t *samples,
                                                           std::size_t count)
{
    std::vector<Hypothesis> out;
    while (count > 0) {
        const std::size_t n = std::min(count, kMaxBlock);
        ps_process_raw(d->ps, samples, n, FALSE, FALSE);
        samples += n;
        count -= n;
        d->fed += n;
        d->inSpeech = ps_get_in_speech(d->ps) != 0;
        if (d->inSpeech) {
            // The VAD speaks up a fifth of a second into speech; a word's onset lies before.
            if (!d->heardSpeech)
                d->begin = d->fed - std::min<std::uint64_t>(d->fed, kRate * 6 / 10);
            d->heardSpeech = true;
        } else if (d->heardSpeech) {
            // Speech, then the VAD's trailing silence: the utterance is over.
            out.push_back(d->endUtterance());
        }
    }
    if (d->inSpeech) {
        std::string words = normalise(ps_get_hyp(d->ps, nullptr));
        if (words != d->partial) {
            d->partial = words;
            out.push_back({std::move(words), false, d->begin, d->fed});
        }
    }
    return out;
}

std::optional<SpeechDecoder::Hypothesis> SpeechDecoder::finish()
{
    if (!d->heardSpeech)
        return std::nullopt;
    d->inSpeech = false;
    return d->endUtterance();
}

bool SpeechDecoder::inSpeech() const
{
    return d->inSpeech;
}

std::uint64_t SpeechDecoder::utteranceBegin() const
{
    return d->begin;
}

std::uint64_t SpeechDecoder::fed() const
{
    return d->fed;
}

} // namespace korvel
