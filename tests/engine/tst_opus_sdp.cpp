/*
 * Runs a table of SDP texts through preferHighQualityOpus and compares each answer, character for
 * character, with the wanted text. rewrite_data fills the two columns, and Qt Test then calls
 * rewrite once for each row. The rows that hold an opus type expect plain newlines whatever line
 * ends went in, so line ends are checked along with the fmtp lines.
 */
#include "engine/opus_sdp.h"
#include "test_environment.h"

#include <QtTest>

using namespace korvel;

namespace {
const QString P = kHighQualityOpusParameters;
// Adds no line end after the last entry; an empty last entry makes one, so {"v=0", ""} gives v=0
// and a single CR LF.
QString crlf(const QStringList &lines)
{
    return lines.join(QStringLiteral("\r\n"));
}
} // namespace

class TestOpusSdp : public QObject
{
    Q_OBJECT

private slots:
    void rewrite_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one opus type, its fmtp replaced")
            << crlf({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2",
                     "a=fmtp:111 minptime=10;useinbandfec=0", "a=sendonly", ""})
            << QStringList{"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2",
                           "a=fmtp:111 " + P, "a=sendonly", ""}.join('\n');
        QTest::newRow("two opus types, each in place")
            << crlf({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 x=1", "a=rtpmap:96 opus/48000/2", "a=fmtp:96 y=2"})
            << QStringList{"a=rtpmap:111 opus/48000/2", "a=fmtp:111 " + P, "a=rtpmap:96 opus/48000/2",
                           "a=fmtp:96 " + P}.join('\n');
        QTest::newRow("second fmtp of a type dropped")
            << crlf({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 a=1", "a=fmtp:111 b=2", "a=sendonly"})
            << QStringList{"a=rtpmap:111 opus/48000/2", "a=fmtp:111 " + P, "a=sendonly"}.join('\n');
        // The new line goes to the end of the text, after the PCMU line, not beside the rtpmap it
        // belongs to.
        QTest::newRow("missing fmtp appended")
            << crlf({"m=audio 9 RTP 111 0", "a=rtpmap:111 opus/48000/2", "a=rtpmap:0 PCMU/8000"})
            << QStringList{"m=audio 9 RTP 111 0", "a=rtpmap:111 opus/48000/2", "a=rtpmap:0 PCMU/8000",
                           "a=fmtp:111 " + P}.join('\n');
        // Appending after the final line end would put a blank line inside the SDP.
        QTest::newRow("missing fmtp appended before the final line end")
            << crlf({"a=rtpmap:111 opus/48000/2", "a=sendonly", ""})
            << QStringList{"a=rtpmap:111 opus/48000/2", "a=sendonly", "a=fmtp:111 " + P, ""}.join('\n');
        QTest::newRow("capital OPUS counts")
            << crlf({"a=rtpmap:111 OPUS/48000/2", "a=fmtp:111 stereo=0"})
            << QStringList{"a=rtpmap:111 OPUS/48000/2", "a=fmtp:111 " + P}.join('\n');
        // 1111 starts with 111, so matching the payload number as a bare prefix would overwrite
        // the wrong line.
        QTest::newRow("fmtp of another codec untouched")
            << crlf({"a=rtpmap:111 opus/48000/2", "a=fmtp:1111 keep", "a=fmtp:111 x"})
            << QStringList{"a=rtpmap:111 opus/48000/2", "a=fmtp:1111 keep", "a=fmtp:111 " + P}.join('\n');
        QTest::newRow("no opus: unchanged, carriage returns kept")
            << crlf({"v=0", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x", ""})
            << crlf({"v=0", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x", ""});
        // A CR with no LF behind it still ends a line, and the last one must come out as a final
        // newline.
        QTest::newRow("lone carriage returns normalised")
            << QString("a=rtpmap:111 opus/48000/2\ra=fmtp:111 x\r")
            << QStringList{"a=rtpmap:111 opus/48000/2", "a=fmtp:111 " + P, ""}.join('\n');
        QTest::newRow("empty") << QString() << QString();
    }
    void rewrite()
    {
        QFETCH(QString, offer);
        // QTEST reads the expected column itself, so only the offer is fetched.
        QTEST(preferHighQualityOpus(offer), "expected");
    }
};

KORVEL_TEST_CORE_MAIN(TestOpusSdp)
#include "tst_opus_sdp.moc"
