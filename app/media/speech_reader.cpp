#include "media/speech_reader.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace korvel {

namespace {

void quietLibraryLog(ggml_log_level, const char *, void *) {}

// Installed, the back ends sit in ggml/ beside the library holding this code; in the
// build tree, in whisper.cpp's private prefix.
std::string backendDir()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&backendDir), &self) && self.dli_fname) {
        std::error_code ec;
        const auto beside = std::filesystem::path(self.dli_fname).parent_path() / "ggml";
        if (std::filesystem::is_directory(beside, ec))
            return beside.string();
    }
    return KORVEL_GGML_BACKEND_DIR;
}

// ggml is built with its CPU back ends as modules, one per instruction set, so that one
// build runs on every x86 machine; they must be loaded before a model, once per process.
void loadBackends()
{
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(quietLibraryLog, nullptr);
        ggml_log_set(quietLibraryLog, nullptr);
        ggml_backend_load_all_from_path(backendDir().c_str());
    });
}

// Audio shorter than a second makes whisper invent words; such utterances are padded
// with silence to one.
constexpr std::size_t kMinSamples = SpeechReader::kRate + SpeechReader::kRate / 4;

// whisper caught in a loop writes the same words over until it runs out of tokens ("Acts 7
// verse 3. Acts 7 verse 3. Acts 7"); the spoken rules would read the later numbers as a
// range. What repeats is said once.
std::string saidOnce(const std::string &text)
{
    std::vector<std::string> words;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t begin = text.find_first_not_of(' ', i);
        if (begin == std::string::npos)
            break;
        const std::size_t end = std::min(text.find(' ', begin), text.size());
        std::string w;
        for (std::size_t k = begin; k < end; ++k)
            if (std::isalnum(static_cast<unsigned char>(text[k])))
                w += char(std::tolower(static_cast<unsigned char>(text[k])));
        words.push_back(std::move(w));
        at.push_back(begin);
        i = end;
    }
    const std::size_t n = words.size();
    for (std::size_t start = 0; start < n && start < 24; ++start) {
        for (std::size_t period = 2; start + 2 * period <= n; ++period) {
            std::size_t same = 0;
            while (start + period + same < n && words[start + same] == words[start + period + same])
                ++same;
            // The rest of the text is the loop: once whole, then any part of it.
            if (same >= period && start + period + same == n)
                return text.substr(0, at[start + period]);
        }
    }
    return text;
}

} // namespace

struct SpeechReader::Impl
{
    whisper_context *ctx = nullptr;
    SpeechReaderOptions options;
    std::vector<float> pcm;

    ~Impl()
    {
        if (ctx)
            whisper_free(ctx);
    }
};

SpeechReader::SpeechReader(const std::string &modelFile, SpeechReaderOptions options)
    : d(std::make_unique<Impl>())
{
    loadBackends();
    if (ggml_backend_reg_count() == 0)
        throw std::runtime_error("speech model: no ggml back end in " + backendDir());
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    d->ctx = whisper_init_from_file_with_params(modelFile.c_str(), params);
    if (!d->ctx)
        throw std::runtime_error("speech model: whisper could not load " + modelFile);
    d->options = std::move(options);
}

SpeechReader::~SpeechReader() = default;

std::string SpeechReader::read(const std::int16_t *samples, std::size_t count)
{
    count = std::min(count, kMaxSamples);
    d->pcm.assign(std::max(count, kMinSamples), 0.0f);
    std::transform(samples, samples + count, d->pcm.begin(), [](std::int16_t s) { return float(s) / 32768.0f; });

    const SpeechReaderOptions &o = d->options;
    whisper_full_params p = whisper_full_default_params(o.beamSize > 1 ? WHISPER_SAMPLING_BEAM_SEARCH
                                                                        : WHISPER_SAMPLING_GREEDY);
    p.n_threads = o.threads;
    p.language = "en";
    p.translate = false;
    p.no_context = true;      // each utterance stands alone: no drift from the sermon before
    p.single_segment = true;
    p.no_timestamps = true;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.print_special = false;
    p.suppress_nst = true;    // no "(music)" or "[BLANK_AUDIO]"
    if (o.beamSize > 1)
        p.beam_search.beam_size = o.beamSize;
    if (!o.prompt.empty())
        p.initial_prompt = o.prompt.c_str();
    // Nobody says more than about five tokens a second; a reading that goes on is whisper
    // repeating itself, which costs seconds and says nothing.
    p.max_tokens = int(8 + 6 * d->pcm.size() / kRate);
    if (o.context < 1500) {
        // One encoder frame per 20 ms, with room to spare: a window cut to the bone makes
        // whisper repeat itself.
        const int frames = int(d->pcm.size() / (kRate / 50)) + 64;
        p.audio_ctx = std::min(1500, std::max(o.context, (frames + 63) / 64 * 64));
    }
    if (whisper_full(d->ctx, p, d->pcm.data(), int(d->pcm.size())) != 0)
        return {};
    std::string text;
    for (int i = 0; i < whisper_full_n_segments(d->ctx); ++i)
        text += whisper_full_get_segment_text(d->ctx, i);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    std::string once = saidOnce(text.substr(first));
    while (!once.empty() && once.back() == ' ')
        once.pop_back();
    return once;
}

} // namespace korvel
