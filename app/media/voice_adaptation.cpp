#include "media/voice_adaptation.h"

#include "core/asset_paths.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <map>

namespace korvel {

namespace {

constexpr int kRate = 16000;
// Shorter than this, a take holds no sentence (a stray click on record).
constexpr std::size_t kShortestTake = kRate / 2;

const QString kCode = QStringLiteral("voice");

[[noreturn]] void fail(const QString &text, const QString &details = {})
{
    throw PlatformError(kCode, text, details);
}

QString findTool(const QString &dir, const QString &name)
{
    if (dir.isEmpty())
        return QStandardPaths::findExecutable(name);
    const QString path = QDir(dir).filePath(name);
    return QFileInfo(path).isExecutable() ? path : QString();
}

// "-name value" lines, as the model's feat.params holds them.
std::map<QString, QString> readParams(const QString &file)
{
    std::map<QString, QString> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QStringList words = in.readLine().split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 2 && words[0].startsWith(u'-'))
            out[words[0]] = words[1];
    }
    return out;
}

void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text) || f.write(text.toUtf8()) < 0)
        fail(QStringLiteral("There is no room to learn a voice on this computer."), path);
}

// Runs one tool to its end; its merged output goes line by line to `line`.
void runTool(const QString &program, const QStringList &args, const QString &workDir,
             const std::atomic_bool *cancelled, const std::function<void(const QByteArray &)> &line = {})
{
    if (cancelled && *cancelled)
        fail(QStringLiteral("Learning the voice was stopped."));
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        fail(QStringLiteral("A speech training tool would not start."), program);
    // The end of what it said is the detail of a failure.
    QByteArray tail;
    auto keep = [&](const QByteArray &bytes) { tail = (tail + bytes).right(600); };
    auto takeLines = [&] {
        while (p.canReadLine()) {
            const QByteArray l = p.readLine();
            keep(l);
            if (line)
                line(l);
        }
    };
    // Adapting to about thirty sentences takes seconds; ten minutes means a hung tool.
    for (int waited = 0; !p.waitForFinished(100); waited += 100) {
        takeLines();
        if ((cancelled && *cancelled) || waited > 600000) {
            p.kill();
            p.waitForFinished(5000);
            if (cancelled && *cancelled)
                fail(QStringLiteral("Learning the voice was stopped."));
            fail(QStringLiteral("A speech training tool stopped answering."), program);
        }
    }
    takeLines();
    keep(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("The speech training tools could not learn this voice."),
             QFileInfo(program).fileName() + QStringLiteral(": ") + QString::fromLocal8Bit(tail));
}

} // namespace

bool writeWave(const QString &path, const std::vector<std::int16_t> &samples)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    auto u32 = [&](quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    const auto bytes = quint32(samples.size() * sizeof(std::int16_t));
    f.write("RIFF");
    u32(36 + bytes);
    f.write("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data");
    u32(bytes);
    return f.write(reinterpret_cast<const char *>(samples.data()), bytes) == qint64(bytes);
}

VoiceAdaptationSetup VoiceAdaptationSetup::standard()
{
    // Debian's package folder holds the acoustic model one level down.
    QString model = QStringLiteral(KORVEL_SPHINX_MODEL_DIR);
    if (!QFileInfo::exists(model + QStringLiteral("/mdef")) && QFileInfo::exists(model + QStringLiteral("/en-us/mdef")))
        model += QStringLiteral("/en-us");
    return {model, assetPath(QStringLiteral("speech/scripture.dict")), QStringLiteral(KORVEL_SPHINXTRAIN_DIR), {}};
}

bool writeMixtureWeights(const QString &sendump, const QString &mixtureWeights)
{
    QFile in(sendump);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    qsizetype at = 0;
    auto int32 = [&](qint32 &v) {
        if (at + 4 > bytes.size())
            return false;
        std::memcpy(&v, bytes.constData() + at, 4);
        at += 4;
        return true;
    };
    // A title and a header, then "name value" strings up to an empty one. The dump is
    // written in this machine's byte order; a title length out of range says otherwise.
    qint32 n = 0;
    if (!int32(n) || n < 1 || n > 999 || at + n > bytes.size())
        return false;
    at += n;
    int features = 0, clusters = 0;
    for (;;) {
        if (!int32(n) || n < 0 || at + n > bytes.size())
            return false;
        if (n == 0)
            break;
        const QByteArray text(bytes.constData() + at, n - 1);
        at += n;
        const QList<QByteArray> words = text.split(' ');
        if (words.size() == 2 && words[0] == "feature_count")
            features = words[1].toInt();
        if (words.size() == 2 && words[0] == "cluster_count")
            clusters = words[1].toInt();
    }
    qint32 codewords = 0, senones = 0;
    // Clustered (4-bit) dumps keep no weights this can read back.
    if (features < 1 || clusters != 0 || !int32(codewords) || !int32(senones) || codewords < 1 || senones < 1)
        return false;
    const qsizetype cells = qsizetype(features) * codewords * senones;
    if (bytes.size() - at != cells)
        return false;
    const auto *q = reinterpret_cast<const unsigned char *>(bytes.constData() + at);

    // Each byte is -log(weight) in pocketsphinx's log base 1.0001, shifted down by 10 bits;
    // the dump runs feature, codeword, senone, the weights file senone, feature, codeword.
    float weightOf[256];
    for (int v = 0; v < 256; ++v)
        weightOf[v] = float(std::pow(1.0001, -double(v << 10)));
    std::vector<float> out(static_cast<std::size_t>(cells));
    for (qint32 s = 0; s < senones; ++s) {
        for (int f = 0; f < features; ++f) {
            float *row = out.data() + (qsizetype(s) * features + f) * codewords;
            double sum = 0;
            for (qint32 c = 0; c < codewords; ++c) {
                row[c] = weightOf[q[(qsizetype(f) * codewords + c) * senones + s]];
                sum += row[c];
            }
            for (qint32 c = 0; c < codewords; ++c)
                row[c] = sum > 0 ? float(row[c] / sum) : 1.0f / float(codewords);
        }
    }

    QSaveFile file(mixtureWeights);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Sphinx's binary parameter file: a text header padded so the data starts on four
    // bytes, a byte-order mark, the dimensions and the floats.
    QByteArray header = "s3\nversion 1.0\n";
    const int pad = (4 - int(header.size() + 7) % 4) % 4;
    header += QByteArray(pad, ' ') + "endhdr\n";
    file.write(header);
    const quint32 dims[] = {0x11223344u, quint32(senones), quint32(features), quint32(codewords), quint32(cells)};
    file.write(reinterpret_cast<const char *>(dims), sizeof dims);
    file.write(reinterpret_cast<const char *>(out.data()), qint64(out.size() * sizeof(float)));
    return file.commit();
}

VoiceAdaptationResult adaptToVoice(const std::vector<VoiceTake> &takes, const QString &outputDir,
                                   const VoiceAdaptationSetup &setup, const std::function<void(int)> &progress,
                                   const std::atomic_bool *cancelled)
{
    auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    const QString fe = findTool(setup.toolsDir, QStringLiteral("sphinx_fe"));
    const QString mdefConvert = findTool(setup.toolsDir, QStringLiteral("pocketsphinx_mdef_convert"));
    const QString bw = findTool(setup.sphinxtrainDir, QStringLiteral("bw"));
    const QString solve = findTool(setup.sphinxtrainDir, QStringLiteral("mllr_solve"));
    const QString transformTool = findTool(setup.sphinxtrainDir, QStringLiteral("mllr_transform"));
    const QString map = findTool(setup.sphinxtrainDir, QStringLiteral("map_adapt"));
    if (fe.isEmpty() || mdefConvert.isEmpty() || bw.isEmpty() || solve.isEmpty() || transformTool.isEmpty()
        || map.isEmpty())
        fail(QStringLiteral("Learning a voice needs the speech training tools, which are not installed on this "
                            "computer (Debian’s sphinxtrain, sphinxbase-utils and pocketsphinx packages)."));
    const QDir model(setup.modelDir);
    const auto params = readParams(model.filePath(QStringLiteral("feat.params")));
    if (!model.exists(QStringLiteral("mdef")) || !model.exists(QStringLiteral("means")) || params.empty())
        fail(QStringLiteral("The speech model could not be loaded."), setup.modelDir);
    const QString kind = params.count(QStringLiteral("-model")) ? params.at(QStringLiteral("-model")) : QString();
    const QString ts2cb = kind == u"ptm"    ? QStringLiteral(".ptm.")
                          : kind == u"semi" ? QStringLiteral(".semi.")
                                            : QStringLiteral(".cont.");

    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("There is no room to learn a voice on this computer."), work.errorString());
    const QDir dir(work.path());
    report(2);

    // The takes, under names of their own.
    VoiceAdaptationResult result;
    std::vector<std::pair<QString, QString>> named; // id, transcript
    QString fileIds;
    for (const VoiceTake &take : takes) {
        if (take.samples.size() < kShortestTake || take.transcript.trimmed().isEmpty())
            continue;
        const QString id = QStringLiteral("take%1").arg(result.offered, 2, 10, QLatin1Char('0'));
        if (!writeWave(dir.filePath(id + QStringLiteral(".wav")), take.samples))
            fail(QStringLiteral("There is no room to learn a voice on this computer."), dir.path());
        named.emplace_back(id, take.transcript.simplified());
        fileIds += id + u'\n';
        ++result.offered;
    }
    if (result.offered < kFewestTakesForAVoice)
        fail(QStringLiteral("Read at least %1 sentences aloud to learn a voice.").arg(kFewestTakesForAVoice));
    writeText(dir.filePath(QStringLiteral("fileids")), fileIds);

    // The features the decoder computes, the model's definition as text, and the mixture
    // weights the training tools need and Debian's model holds only quantised.
    runTool(fe, {QStringLiteral("-argfile"), model.filePath(QStringLiteral("feat.params")),
                 QStringLiteral("-samprate"), QString::number(kRate), QStringLiteral("-c"), QStringLiteral("fileids"),
                 QStringLiteral("-di"), dir.path(), QStringLiteral("-do"), dir.path(), QStringLiteral("-ei"),
                 QStringLiteral("wav"), QStringLiteral("-eo"), QStringLiteral("mfc"), QStringLiteral("-mswav"),
                 QStringLiteral("yes")},
            dir.path(), cancelled);
    report(10);
    runTool(mdefConvert, {QStringLiteral("-text"), model.filePath(QStringLiteral("mdef")), dir.filePath(QStringLiteral("mdef.txt"))},
            dir.path(), cancelled);
    QString mixw = model.filePath(QStringLiteral("mixture_weights"));
    if (!QFileInfo::exists(mixw)) {
        mixw = dir.filePath(QStringLiteral("mixture_weights"));
        if (!writeMixtureWeights(model.filePath(QStringLiteral("sendump")), mixw))
            fail(QStringLiteral("This speech model cannot learn a voice."), model.filePath(QStringLiteral("sendump")));
    }
    report(20);

    // Each take aligned with its sentence gives how this voice sounds. Readers pause at
    // most commas, so the sentences first go with a pause at each; those that do not align
    // so go again without. `means` and `variances` are the model the alignment hears with.
    QStringList bwArgs = {QStringLiteral("-hmmdir"), setup.modelDir,
                          QStringLiteral("-moddeffn"), dir.filePath(QStringLiteral("mdef.txt")),
                          QStringLiteral("-mixwfn"), mixw,
                          QStringLiteral("-dictfn"), setup.dictionary,
                          QStringLiteral("-fdictfn"), model.filePath(QStringLiteral("noisedict")),
                          QStringLiteral("-cepdir"), dir.path(),
                          QStringLiteral("-ts2cbfn"), ts2cb};
    for (const char *name : {"-feat", "-svspec", "-agc", "-cmn", "-varnorm"}) {
        const auto it = params.find(QString::fromLatin1(name));
        if (it != params.end())
            bwArgs << it->first << it->second;
    }
    // The transcripts that aligned, by pass, so that the second alignment takes the same.
    std::vector<std::vector<std::pair<QString, QString>>> passes;
    auto align = [&](const QString &round, const QString &means, const QString &variances, int from, int to) {
        QStringList accumDirs;
        int aligned = 0, used = 0;
        const bool first = passes.empty();
        std::vector<std::pair<QString, QString>> pass = named;
        for (int n = 0; first ? n < 2 && !pass.empty() : n < int(passes.size()); ++n) {
            if (!first)
                pass = passes[std::size_t(n)];
            else if (n == 1)
                for (auto &[id, words] : pass)
                    words = words.remove(QStringLiteral("<sil>")).simplified();
            QString ids, transcription;
            for (const auto &[id, words] : pass) {
                ids += id + u'\n';
                transcription += QStringLiteral("<s> %1 </s> (%2)\n").arg(words, id);
            }
            const QString accum = dir.filePath(round + QString::number(n));
            dir.mkdir(accum);
            writeText(accum + QStringLiteral(".fileids"), ids);
            writeText(accum + QStringLiteral(".transcription"), transcription);
            QSet<QString> ignored;
            runTool(bw, QStringList(bwArgs) << QStringLiteral("-meanfn") << means << QStringLiteral("-varfn")
                                            << variances << QStringLiteral("-ctlfn")
                                            << accum + QStringLiteral(".fileids") << QStringLiteral("-lsnfn")
                                            << accum + QStringLiteral(".transcription") << QStringLiteral("-accumdir")
                                            << accum,
                    dir.path(), cancelled, [&](const QByteArray &line) {
                        if (line.startsWith("utt>"))
                            report(from + (to - from) * std::min(++aligned, result.offered) / result.offered);
                        const QList<QByteArray> words = line.simplified().split(' ');
                        if (words.size() >= 2 && words.back() == "ignored")
                            ignored.insert(QString::fromLatin1(words[words.size() - 2]));
                    });
            std::vector<std::pair<QString, QString>> took, left;
            for (auto &take : pass)
                (ignored.contains(take.first) ? left : took).push_back(take);
            if (!took.empty()) {
                used += int(took.size());
                accumDirs << accum;
                if (first)
                    passes.push_back(std::move(took));
            }
            pass = std::move(left);
        }
        if (first)
            result.used = used;
        if (accumDirs.isEmpty() || used < kFewestTakesForAVoice)
            fail(QStringLiteral("Only %1 of the %2 sentences matched what was heard. Read them again, close to the "
                                "microphone, as they are written.")
                     .arg(used)
                     .arg(result.offered));
        return accumDirs;
    };

    // First one transform of the whole model towards the voice (MLLR: a few minutes of
    // speech cannot tell more for every sound), then, heard with it, each sound's own
    // means and variances moved as far as the voice's readings of it allow (MAP); then
    // the same again, heard with the voice so learned, which aligns the readings closer.
    // MAP starts from the transformed model each time, with a small fixed prior weight:
    // the voice is learned in the room and through the microphone the board will hear.
    const QString means = model.filePath(QStringLiteral("means"));
    const QString variances = model.filePath(QStringLiteral("variances"));
    const QString transform = dir.filePath(QStringLiteral("mllr_matrix"));
    const QString transformed = dir.filePath(QStringLiteral("means.mllr"));
    runTool(solve, QStringList{QStringLiteral("-meanfn"), means, QStringLiteral("-varfn"), variances,
                               QStringLiteral("-outmllrfn"), transform, QStringLiteral("-accumdir")}
                       + align(QStringLiteral("first"), means, variances, 20, 45),
            dir.path(), cancelled);
    runTool(transformTool, {QStringLiteral("-inmeanfn"), means, QStringLiteral("-outmeanfn"), transformed,
                            QStringLiteral("-mllrmat"), transform},
            dir.path(), cancelled);
    report(50);
    auto learn = [&](const QStringList &accumDirs, const QString &name) {
        dir.mkdir(name);
        const QString voice = dir.filePath(name);
        runTool(map, QStringList{QStringLiteral("-moddeffn"), dir.filePath(QStringLiteral("mdef.txt")),
                                 QStringLiteral("-ts2cbfn"), ts2cb, QStringLiteral("-meanfn"), transformed,
                                 QStringLiteral("-varfn"), variances, QStringLiteral("-mixwfn"), mixw,
                                 QStringLiteral("-tmatfn"), model.filePath(QStringLiteral("transition_matrices")),
                                 QStringLiteral("-bayesmean"), QStringLiteral("no"), QStringLiteral("-fixedtau"),
                                 QStringLiteral("yes"), QStringLiteral("-tau"), QStringLiteral("2"),
                                 QStringLiteral("-mapmeanfn"), voice + QStringLiteral("/means"),
                                 QStringLiteral("-mapvarfn"), voice + QStringLiteral("/variances"),
                                 QStringLiteral("-accumdir")}
                             + accumDirs,
                dir.path(), cancelled);
        return voice;
    };
    const QString draft = learn(align(QStringLiteral("second"), transformed, variances, 50, 70), QStringLiteral("draft"));
    report(72);
    const QString out = learn(align(QStringLiteral("third"), draft + QStringLiteral("/means"),
                                    draft + QStringLiteral("/variances"), 72, 92),
                              QStringLiteral("voice"));
    // The decoder reads them in place of the model's own: they must be the same shape.
    for (const QString &name : {QStringLiteral("means"), QStringLiteral("variances")})
        if (QFileInfo(out + u'/' + name).size() != QFileInfo(model.filePath(name)).size())
            fail(QStringLiteral("The speech training tools could not learn this voice."), name);
    report(95);

    QDir target(outputDir);
    if (!target.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("There is no room to keep a voice on this computer."), outputDir);
    for (const QString &name : {QStringLiteral("means"), QStringLiteral("variances")}) {
        target.remove(name);
        if (!QFile::copy(out + u'/' + name, target.filePath(name)))
            fail(QStringLiteral("There is no room to keep a voice on this computer."), outputDir);
    }
    report(100);
    return result;
}

} // namespace korvel
