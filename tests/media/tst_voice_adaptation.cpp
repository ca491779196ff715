// Learning a voice for real: Debian's training tools on the stock model, with espeak-ng
// reading the training sentences.
#include "audio_files.h"
#include "test_environment.h"

#include "core/asset_paths.h"
#include "media/speech_decoder.h"
#include "media/voice_adaptation.h"
#include "platform/platform_error.h"
#include "scripture/training_sentences.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace korvel;

namespace {

// Pairs the sound of each of the first `count` sentences with its transcript. The voice reads the
// sentence as written, while the take carries what trainingTranscript() makes of it.
std::vector<VoiceTake> readAloud(int count, const QString &voice = QStringLiteral("en-us+m3"))
{
    std::vector<VoiceTake> takes;
    for (const QString &sentence : voiceTrainingSentences().mid(0, count))
        takes.push_back({trainingTranscript(sentence), test::spokenSamples(sentence, voice)});
    return takes;
}

QString sendump()
{
    return VoiceAdaptationSetup::standard().modelDir + QStringLiteral("/sendump");
}

} // namespace

class TestVoiceAdaptation : public QObject
{
    Q_OBJECT

private slots:
    // The weights come back as the training tools' float file: one distribution over the
    // codebook per senone and stream.
    void mixtureWeightsFromTheModelsSendump()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("mixture_weights"));
        QVERIFY(writeMixtureWeights(sendump(), out));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The text header ends with this seven-character marker, so the binary part begins at end
        // + 7.
        const qsizetype end = bytes.indexOf("endhdr\n");
        QVERIFY(bytes.startsWith("s3\n") && end > 0);
        const qsizetype data = end + 7;
        // The weights are read in place as floats further down, so the binary part has to begin on
        // a four-byte boundary; the five header words, 20 bytes, keep that alignment.
        QCOMPARE(data % 4, 0);
        quint32 head[5];
        std::memcpy(head, bytes.constData() + data, sizeof head);
        QCOMPARE(head[0], 0x11223344u);
        const quint32 senones = head[1], streams = head[2], codewords = head[3];
        QCOMPARE(streams, 3u);
        QCOMPARE(codewords, 128u);
        QCOMPARE(head[4], senones * streams * codewords);
        // Nothing may be missing or left over: text header, 20 bytes of header words, then four
        // bytes a weight. With 3 streams of 128 codewords a senone takes 384 weights, or 1536
        // bytes.
        QCOMPARE(bytes.size(), data + qsizetype(sizeof head) + qsizetype(head[4]) * 4);
        const auto *w = reinterpret_cast<const float *>(bytes.constData() + data + sizeof head);
        // Samples the first two rows, a middle one and the last, each row being one senone's 128
        // weights for one stream. The last row runs to the final float in the file, so a shift in
        // the layout would show there.
        for (const quint32 row : {0u, 1u, senones * streams / 2, senones * streams - 1}) {
            double sum = 0, top = 0;
            for (quint32 c = 0; c < codewords; ++c) {
                sum += w[row * codewords + c];
                top = std::max(top, double(w[row * codewords + c]));
            }
            QVERIFY2(std::abs(sum - 1) < 1e-4, qPrintable(QString::number(sum)));
            // A flat row would hold 1/128, about 0.0078, throughout; the largest weight has to
            // exceed twice that, about 0.0156.
            QVERIFY(top > 2.0 / codewords); // a real distribution, not a flat one
        }
    }

    void whatIsNotASendumpIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QFile model(sendump());
        QVERIFY(model.open(QIODevice::ReadOnly));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("s3\nversion 1.0\nendhdr\n");
        // The opening 100000 bytes of the real model, so this row begins as a genuine file does
        // and can only be refused for what is missing further on.
        QTest::newRow("cut short") << model.read(100000);
    }
    void whatIsNotASendumpIsRefused()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile in(dir.filePath(QStringLiteral("sendump")));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(content);
        // Closed first, so that the buffered bytes are on disk when writeMixtureWeights() opens
        // the file by name.
        in.close();
        const QString out = dir.filePath(QStringLiteral("mixture_weights"));
        QVERIFY(!writeMixtureWeights(in.fileName(), out));
        QVERIFY(!QFile::exists(out));
    }

    // The decoder takes the learned means and variances in place of the model's, and hears.
    void learnsAVoiceTheDecoderLoads()
    {
        // Two takes beyond the minimum, so up to two may be dropped in training and r.used still
        // passes.
        const std::vector<VoiceTake> takes = readAloud(kFewestTakesForAVoice + 2);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("voice"));
        std::vector<int> progress;
        const VoiceAdaptationResult r =
            adaptToVoice(takes, out, VoiceAdaptationSetup::standard(), [&](int p) { progress.push_back(p); });
        QCOMPARE(r.offered, int(takes.size()));
        QVERIFY2(r.used >= kFewestTakesForAVoice, qPrintable(QString::number(r.used)));
        // Sorted allows the same figure twice but no step back, and the last one reported has to
        // be 100.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.back(), 100);
        SpeechDecoder decoder(VoiceAdaptationSetup::standard().modelDir.toStdString(), assetPath(QStringLiteral("speech")).toStdString(),
                              out.toStdString());
        const std::vector<std::int16_t> said = test::spokenSamples(QStringLiteral("John chapter three verse sixteen"));
        std::string heard;
        // Partial results are skipped and a later final replaces an earlier one. finish() then
        // gives the words of an utterance still open when the samples ran out, if there is one.
        for (const auto &h : decoder.feed(said.data(), said.size()))
            if (h.final)
                heard = h.words;
        if (auto h = decoder.finish())
            heard = h->words;
        QCOMPARE(QString::fromStdString(heard), QStringLiteral("john chapter three verse sixteen"));
    }

    void refusesWhatItCannotLearnFrom_data()
    {
        QTest::addColumn<int>("sentences");
        QTest::addColumn<bool>("mismatched");
        QTest::addColumn<bool>("tools");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("text");
        // The first row fails on the count alone, with 5 sentences where 12 are needed. The others
        // read 14 to get past that check, so each meets the refusal its own flag sets up.
        QTest::newRow("too few sentences") << 5 << false << true << false << "Read at least 12 sentences";
        QTest::newRow("not what was shown") << 14 << true << true << false << "matched what was heard";
        QTest::newRow("no training tools") << 14 << false << false << false << "needs the speech training tools";
        QTest::newRow("stopped") << 14 << false << true << true << "was stopped";
    }
    void refusesWhatItCannotLearnFrom()
    {
        QFETCH(int, sentences);
        QFETCH(bool, mismatched);
        QFETCH(bool, tools);
        QFETCH(bool, cancelled);
        QFETCH(QString, text);
        // A mismatched take i gets the transcript of sentence i + 16: takes 0 to 13 get sentences
        // 16 to 29, none of which was read aloud here.
        std::vector<VoiceTake> takes = readAloud(sentences);
        // Each sentence's audio against the transcript of one far from it.
        if (mismatched)
            for (std::size_t i = 0; i < takes.size(); ++i)
                takes[i].transcript = trainingTranscript(voiceTrainingSentences().value(int(i) + 16));
        QTemporaryDir dir, empty;
        VoiceAdaptationSetup setup = VoiceAdaptationSetup::standard();
        // An empty directory stands in for the training tools, while the model directory stays the
        // standard one.
        if (!tools)
            setup.sphinxtrainDir = empty.path();
        // Set before the call, so the stopped row is cancelled from the outset. Only its address
        // is passed on, so it has to outlive adaptToVoice().
        const std::atomic_bool stop{cancelled};
        const QString out = dir.filePath(QStringLiteral("voice"));
        try {
            adaptToVoice(takes, out, setup, {}, &stop);
            // Reached only when nothing was thrown; QFAIL records the failure and returns from the
            // test. The handler takes PlatformError alone, so another kind of exception does not
            // count as a refusal.
            QFAIL("learned a voice");
        } catch (const PlatformError &e) {
            QVERIFY2(e.message.contains(text), qPrintable(e.message));
        }
        // A refusal must not leave learned means behind in the output folder, whichever stage it
        // came from.
        QVERIFY(!QFile::exists(out + QStringLiteral("/means")));
    }
};

KORVEL_TEST_MAIN(TestVoiceAdaptation)
#include "tst_voice_adaptation.moc"
