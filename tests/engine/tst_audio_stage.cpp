// The element that runs one of the program's stages, driven through GstHarness.
#include "engine/audio_stage.h"
#include "engine/program_mix.h"
#include "test_environment.h"

#include <gst/check/gstharness.h>

#include <QtTest>

#include <vector>

using namespace korvel;

namespace {

// Doubles every sample, and counts the blocks it was given.
struct Doubler final : AudioStage {
    // `resting` and `s16` are the answers the stage gives to the element; the test sets them
    // before the element is made.
    bool resting = false;
    bool s16 = false;
    int blocks = 0;
    bool idle() const override { return resting; }
    bool takesS16() const override { return s16; }
    // A frame is one sample for each of the two channels, interleaved, so `frames` is doubled to
    // cover the block: two frames are four samples. The result is written over the input.
    void process(float *samples, std::size_t frames) override
    {
        ++blocks;
        for (std::size_t i = 0; i < 2 * frames; ++i)
            samples[i] *= 2;
    }
    void process(std::int16_t *samples, std::size_t frames) override
    {
        ++blocks;
        // The product is an int and is narrowed again; the test's values reach 800 at most, well
        // inside 16 bits.
        for (std::size_t i = 0; i < 2 * frames; ++i)
            samples[i] = std::int16_t(samples[i] * 2);
    }
};

// The samples are copied into the buffer's own memory, so the vector may go when this returns. The
// caller owns the reference it gets.
template <typename Sample>
GstBuffer *block(std::vector<Sample> samples)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, samples.size() * sizeof(Sample), nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), samples.size() * sizeof(Sample));
    return buffer;
}

// Copies the samples out and leaves the buffer's reference with the caller, who still has to
// release it.
template <typename Sample>
std::vector<Sample> samplesOf(GstBuffer *buffer)
{
    std::vector<Sample> samples(gst_buffer_get_size(buffer) / sizeof(Sample));
    gst_buffer_extract(buffer, 0, samples.data(), samples.size() * sizeof(Sample));
    return samples;
}

} // namespace

class TestAudioStage : public QObject
{
    Q_OBJECT

private slots:
    // GStreamer must be initialised before any element or harness is made.
    void initTestCase() { gst_init(nullptr, nullptr); }

    // At work the stage changes the audio in place; idle, or given audio it was not made for
    // (another rate, 16-bit to a float stage), the very buffer passes untouched.
    void runsOnlyWhatItWasMadeFor_data()
    {
        QTest::addColumn<QString>("caps");
        QTest::addColumn<bool>("idle");
        QTest::addColumn<bool>("takesS16");
        QTest::addColumn<bool>("processed");
        const QString f32 = QStringLiteral("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2");
        const QString s16 = QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
        QTest::newRow("float, at work") << f32 << false << false << true;
        QTest::newRow("float, idle") << f32 << true << false << false;
        QTest::newRow("16-bit, taken") << s16 << false << true << true;
        // The same caps as the row above; only the stage's takesS16() differs, so that answer
        // alone decides between processing and passing through.
        QTest::newRow("16-bit to a float stage") << s16 << false << false << false;
        QTest::newRow("another rate") << QStringLiteral("audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2")
                                      << false << false << false;
    }
    void runsOnlyWhatItWasMadeFor()
    {
        QFETCH(QString, caps);
        QFETCH(bool, idle);
        QFETCH(bool, takesS16);
        QFETCH(bool, processed);
        Doubler stage;
        stage.resting = idle;
        stage.s16 = takesS16;
        // The element works with a pointer to the stage on this stack frame, so the harness is
        // torn down before the function ends. 48000 and 2 are the rate and channels the stage is
        // made for, which the 44100 row does not meet.
        GstHarness *h = gst_harness_new_with_element(makeStageElement("doubler", &stage, 48000, 2), "sink", "src");
        gst_harness_set_src_caps_str(h, caps.toUtf8().constData());
        const bool wide = caps.contains(QLatin1String("S16LE"));
        GstBuffer *in = wide ? block<std::int16_t>({100, -200, 300, -400}) : block<float>({0.1f, -0.2f, 0.3f, -0.4f});
        // The push gives away one reference, and this second one keeps `in` valid for the
        // comparison below. A buffer with two references may not be written to, so a stage at work
        // has to change a copy; that is why the pointers are compared only where nothing was
        // processed.
        gst_buffer_ref(in); // kept to see whether the same buffer comes out
        QCOMPARE(gst_harness_push(h, in), GST_FLOW_OK);
        GstBuffer *out = gst_harness_pull(h);
        QVERIFY(out);
        // Zero blocks shows that the stage was not called at all, which unchanged samples alone
        // would not prove.
        QCOMPARE(stage.blocks, processed ? 1 : 0);
        // Floats can be compared exactly here, since doubling changes only the exponent: twice
        // 0.1f is 0.2f to the last bit. The parentheses around the braced lists keep their commas
        // from splitting the macro's arguments.
        if (wide)
            QCOMPARE(samplesOf<std::int16_t>(out),
                     processed ? (std::vector<std::int16_t>{200, -400, 600, -800}) : (std::vector<std::int16_t>{100, -200, 300, -400}));
        else
            QCOMPARE(samplesOf<float>(out), processed ? (std::vector<float>{0.2f, -0.4f, 0.6f, -0.8f})
                                                      : (std::vector<float>{0.1f, -0.2f, 0.3f, -0.4f}));
        if (!processed)
            QCOMPARE(out, in); // passed through, not copied
        // One reference came from the pull and one was taken before the push. Both are released
        // even when `out` and `in` are the same buffer.
        gst_buffer_unref(out);
        gst_buffer_unref(in);
        gst_harness_teardown(h);
    }

    // The program's stages are elements of its graph, seen in a dump of it.
    void theProgramsStagesAreInItsGraph()
    {
        ProgramMix mix;
        for (const char *name : {"voice-chain", "mono-fold", "master-chain"}) {
            // The search also goes into nested bins. It returns a new reference, released at the
            // end of the loop, or null when no element has the name.
            GstElement *stage = gst_bin_get_by_name(GST_BIN(mix.pipeline()), name);
            QVERIFY2(stage, name);
            // The name alone could belong to any element; the type name shows that it is one that
            // runs a stage.
            QCOMPARE(QString::fromLatin1(G_OBJECT_TYPE_NAME(stage)), QStringLiteral("KorvelStage"));
            gst_object_unref(stage);
        }
    }
};

KORVEL_TEST_MAIN(TestAudioStage)
#include "tst_audio_stage.moc"
