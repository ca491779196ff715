// How the bridge applies the engine's host messages.
#include "services/mixer_bridge.h"
#include "mixer_names.h"
#include "test_environment.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvel;
using test::publishName;

namespace {

// An absent text prints as "-", so a row can ask for "in=-" or "error=-". A text that is set but
// empty prints as nothing, which keeps the two cases apart.
QString opt(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("-");
}


// The observable state in one line, so that a table row can name what it expects.
QString describe(const MixerBridge &b)
{
    QStringList tracks;
    for (const MixerTrack &t : b.tracks)
        tracks << QStringLiteral("%1:%2%3%4").arg(t.id, t.title, t.ready ? "+ready" : "", t.playing ? "+playing" : "");
    QStringList inputs;
    for (const AudioInputDevice &d : b.inputs)
        inputs << d.deviceId + QLatin1Char('=') + d.label;
    QStringList outputs;
    for (const AudioInputDevice &d : b.outputs)
        outputs << d.deviceId + QLatin1Char('=') + d.label;
    // The single arg() calls fill %1 to %8 with numbers and flags, lowest marker first. The eight
    // texts go in through one call, which replaces %9 to %16 in a single pass, so a percent sign
    // inside a title or message is not taken for a marker.
    return QStringLiteral("ready=%1 levels=%2/%3/%4 peak=%5 pre=%6/%7 music=%8 publish=%9 status=%10 error=%11 "
                          "tracks=[%12] inputs=[%13] in=%14 outputs=[%15] out=%16")
        .arg(b.engineReady)
        .arg(b.masterLevel)
        .arg(b.micLevel)
        .arg(b.playlistLevel)
        .arg(b.masterPeak)
        .arg(b.micPreLevel)
        .arg(b.playlistPreLevel)
        .arg(b.micMusic)
        .arg(publishName(b.publishState), opt(b.statusMessage), opt(b.errorMessage), tracks.join(','),
             inputs.join(','), opt(b.selectedInputId), outputs.join(','), opt(b.selectedOutputId));
}

} // namespace

// Raw JSON goes in through _onHostMessage and the result is read back from the bridge's public
// fields and its changed signal. Each slot builds its own Preferences and bridge, so nothing held
// in a bridge carries over from one row to the next.
class TestMixerBridge : public QObject
{
    Q_OBJECT

private slots:
    void hostMessages_data()
    {
        // The messages of a row go to the same bridge in order, so an earlier one can set up the
        // state that a later one must change or keep.
        QTest::addColumn<QStringList>("messages");
        // The total of changed signals over the whole row, not per message.
        QTest::addColumn<int>("notifications");
        QTest::addColumn<QString>("contains"); // space-separated parts of describe()

        QTest::newRow("ready") << QStringList{R"({"type":"ready"})"} << 1 << "ready=1 status=Native mixer ready";
        // Peaks come in dBFS and are kept as places on the meters' -60..0 dBFS.
        QTest::newRow("levels: over full scale at the top, under -60 at the bottom, absent is 0")
            << QStringList{R"({"type":"levels","master":6,"mic":-75})"} << 1 << "levels=1/0/0 peak=1";
        // With -60 as 0 and 0 dBFS as 1, a master of -30 gives (-30 + 60) / 60 = 0.5. Null and a
        // hugely negative number must both land on exactly 0.
        QTest::newRow("levels: digital silence lights nothing")
            << QStringList{R"({"type":"levels","master":-30,"mic":null,"playlist":-1e300})"} << 1 << "levels=0.5/0/0";
        // -30 sets level and peak to 0.5. -42 then drops the level to 0.3 at once, while the peak
        // gives way by only 0.04 for that message.
        QTest::newRow("peak decays from 0.5 to 0.46")
            << QStringList{R"({"type":"levels","master":-30})", R"({"type":"levels","master":-42})"} << 2
            << "levels=0.3/0/0 peak=0.46";
        QTest::newRow("peak follows a louder level")
            << QStringList{R"({"type":"levels","master":-30})", R"({"type":"levels","master":-24})"} << 2 << "peak=0.6";
        // A new bridge already has its levels at 0, and both null and -90 map to 0, so neither
        // message changes anything worth a signal.
        QTest::newRow("silence reported again notifies nobody")
            << QStringList{R"({"type":"levels","master":null})", R"({"type":"levels","mic":-90})"} << 0
            << "levels=0/0/0 peak=0";
        QTest::newRow("the same level again notifies while the peak still falls")
            << QStringList{R"({"type":"levels","mic":-48})", R"({"type":"levels","mic":-48})"} << 1 << "levels=0/0.2/0";
        // Master is stored as 0.4 before the text in "mic" ends the handling. The peak update and
        // the signal come after that point, hence peak=0 and no notification.
        QTest::newRow("levels: wrong kind keeps what was stored before")
            << QStringList{R"({"type":"levels","master":-36,"mic":"loud"})"} << 0 << "levels=0.4/0/0 peak=0";
        QTest::newRow("levels before the faders, and the mic hearing music")
            << QStringList{R"({"type":"levels","mic_pre":-30,"playlist_pre":-6,"mic_music":true})"} << 1
            << "levels=0/0/0 pre=0.5/0.9 music=1";
        QTest::newRow("tracks read with defaults")
            << QStringList{R"({"type":"tracks","tracks":[{"id":"a","ready":true,"assetId":"x"},{"id":"b","title":"Hymn","playing":true,"duration":3.5}]})"}
            << 1 << "tracks=[a:Audio+ready,b:Hymn+playing]";
        // The list is replaced as a whole or not at all: the valid "b" ahead of the bad entry must
        // not get through. The one notification belongs to the first message.
        QTest::newRow("a numeric track id leaves the tracks and notifies nobody")
            << QStringList{R"({"type":"tracks","tracks":[{"id":"a"}]})", R"({"type":"tracks","tracks":[{"id":"b"},{"id":7}]})"}
            << 1 << "tracks=[a:Audio]";
        // A missing list differs from a malformed one: it empties the tracks and does notify.
        QTest::newRow("tracks absent counts as empty")
            << QStringList{R"({"type":"tracks","tracks":[{"id":"a"}]})", R"({"type":"tracks"})"} << 2 << "tracks=[]";
        QTest::newRow("devices with selection")
            << QStringList{R"({"type":"devices","inputs":[{"deviceId":"default","label":"System default microphone"},{"deviceId":"x"}],"selected":"x"})"}
            << 1 << "inputs=[default=System default microphone,x=Microphone] in=x";
        // The selection is taken from each message anew, so leaving it out resets it rather than
        // keeping "x".
        QTest::newRow("devices without selected clears it")
            << QStringList{R"({"type":"devices","inputs":[],"selected":"x"})", R"({"type":"devices","inputs":[]})"} << 2 << "in=-";
        QTest::newRow("outputs")
            << QStringList{R"({"type":"outputs","outputs":[{"deviceId":"default","label":"System default"}],"selected":"default"})"}
            << 1 << "outputs=[default=System default] out=default";
        QTest::newRow("status clears the error, also without a message")
            << QStringList{R"({"type":"error","message":"boom"})", R"({"type":"status"})"} << 2 << "status=- error=-";
        // An empty message counts like a missing one here, so the operator still gets a text to
        // act on.
        QTest::newRow("failed publish without message")
            << QStringList{R"({"type":"publish","state":"failed","message":""})"} << 1
            << "publish=failed error=WHIP publish failed. Check network and try Go live again.";
        QTest::newRow("connecting clears the failure and shows its message")
            << QStringList{R"({"type":"publish","state":"failed"})", R"({"type":"publish","state":"connecting","message":"Dialing"})"}
            << 2 << "publish=connecting status=Dialing error=-";
        // The second notification shows that an unknown state is still handled. Its message must
        // not displace the error already on display.
        QTest::newRow("unknown publish state is idle, nothing else changes")
            << QStringList{R"({"type":"error","message":"kept"})", R"({"type":"publish","state":"weird","message":"x"})"}
            << 2 << "publish=idle error=kept";
        QTest::newRow("error with empty message changes nothing")
            << QStringList{R"({"type":"error","message":"first"})", R"({"type":"error","message":""})"} << 2 << "error=first";
        // An object without any type still notifies, unlike the row below where the type is
        // present but is a number.
        QTest::newRow("ice and unknown types notify without change")
            << QStringList{R"({"type":"ice","state":"checking"})", R"({"type":"mystery"})", R"({"no":"type"})"} << 3
            << "ready=0 publish=idle";
        QTest::newRow("scripture speech messages are silent")
            << QStringList{R"({"type":"scriptureSpeech"})", R"({"type":"scriptureSpeechStatus"})", R"({"type":"scriptureSpeechError"})"}
            << 0 << "ready=0";
        // The array and the quoted text are valid JSON, so parsing alone is not enough to accept a
        // message: the top level has to be an object.
        QTest::newRow("not JSON, not an object: dropped silently")
            << QStringList{"not json", "[1,2]", "\"text\"", ""} << 0 << "ready=0";
        QTest::newRow("wrong kind of type field is dropped")
            << QStringList{R"({"type":5})"} << 0 << "ready=0";
    }
    void hostMessages()
    {
        QFETCH(QStringList, messages);
        QFETCH(QString, contains);
        Preferences preferences;
        MixerBridge bridge(preferences);
        QSignalSpy changed(&bridge, &MixerBridge::changed);
        for (const QString &message : messages)
            bridge._onHostMessage(message.toUtf8());
        QTEST(int(changed.count()), "notifications");
        const QString state = describe(bridge);
        // Each expected part is "key=value" and may itself hold spaces up to the next key.
        static const QRegularExpression part(QStringLiteral("(\\w+=(?:\\[[^\\]]*\\]|.*?))(?= \\w+=|$)"));
        // A bracketed value is taken up to its "]", so the "default=" inside a device list starts
        // no new part. Other values run on until the next " key=", which keeps "status=Native
        // mixer ready" together.
        auto it = part.globalMatch(contains);
        while (it.hasNext()) {
            const QString expected = it.next().captured(1);
            // The space or the end of the line must follow directly, otherwise "peak=0" would also
            // be found in "peak=0.46".
            QVERIFY2(state.contains(expected + QLatin1Char(' ')) || state.endsWith(expected),
                     qPrintable(QStringLiteral("expected %1 in %2").arg(expected, state)));
        }
    }

    // Starts from preferences with no microphone saved: the prompt is due and there is no device
    // to return. Clearing an error that was never set must leave it unset.
    void permissionPromptAndSavedDevice()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        QVERIFY(bridge.needsMicPermissionPrompt());
        QVERIFY(!bridge.savedMicDeviceId());
        bridge.clearError();
        QVERIFY(!bridge.errorMessage);
    }
};

KORVEL_TEST_CORE_MAIN(TestMixerBridge)
#include "tst_mixer_bridge.moc"
