// How the bridge applies the engine's reports.
#include "broadcast/mixer_bridge.h"
#include "mixer_names.h"
#include "test_environment.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvel;
using test::publishName;

namespace {

// A missing text prints as "-" and an empty one as nothing, so a row can tell "status=-" from
// "status=".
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
    // The single calls fill %1 to %8 one after another. The last call fills %9 to %16 in one pass,
    // so a percent sign in a message or title is not taken for a marker. Numbers print with six
    // significant digits, which hides the small rounding errors of the level arithmetic.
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

class TestMixerBridge : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives reports in order, the total number of signals they must cause, and just those
    // parts of the state that the row is about.
    void reports_data()
    {
        using namespace reports;
        using Reports = std::vector<EngineReport>;
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<QString>("contains"); // space-separated parts of describe()
        // The microphone is silent unless a row says otherwise, and the playlist keeps the default
        // of `Levels`.
        const auto levels = [](double master, double mic = Loudness::kSilent) {
            Levels l;
            l.master = master;
            l.mic = mic;
            return EngineReport(l);
        };
        const auto publish = [](PublishState state, QString message = {}) {
            return EngineReport(Publish{state, std::move(message), std::nullopt});
        };

        // The report carries no text; the status shown comes from the bridge.
        QTest::newRow("ready") << Reports{Ready{}} << 1 << "ready=1 status=Native mixer ready";
        // Peaks come in dBFS and are kept as places on the meters' -60..0 dBFS.
        QTest::newRow("levels: over full scale at the top, under -60 at the bottom")
            << Reports{levels(6, -75)} << 1 << "levels=1/0/0 peak=1";
        // A level becomes (dBFS + 60) / 60, so -30 gives 0.5.
        QTest::newRow("levels: digital silence lights nothing") << Reports{levels(-30)} << 1 << "levels=0.5/0/0";
        // The second report puts the level at (-42 + 60) / 60 = 0.3 at once, while the peak only
        // sinks from 0.5 to 0.46.
        QTest::newRow("peak decays from 0.5 to 0.46") << Reports{levels(-30), levels(-42)} << 2
                                                      << "levels=0.3/0/0 peak=0.46";
        // Upwards there is no delay: -24 dBFS is 0.6, and the peak takes that value with the same
        // report.
        QTest::newRow("peak follows a louder level") << Reports{levels(-30), levels(-24)} << 2 << "peak=0.6";
        // -90 dBFS lies below the meter's range and also ends at 0, so neither report changes
        // anything that the bridge started with.
        QTest::newRow("silence reported again notifies nobody")
            << Reports{levels(Loudness::kSilent), levels(Loudness::kSilent, -90)} << 0 << "levels=0/0/0 peak=0";
        // -48 dBFS is (-48 + 60) / 60 = 0.2, and the two equal reports give one notification in
        // total.
        QTest::newRow("the same level again notifies while the peak still falls")
            << Reports{levels(Loudness::kSilent, -48), levels(Loudness::kSilent, -48)} << 1 << "levels=0/0.2/0";
        // Only the readings before the faders are set, so the ordinary levels must stay at 0 while
        // -30 and -6 dBFS become 0.5 and 0.9.
        Levels before;
        before.micPre = -30;
        before.playlistPre = -6;
        before.micMusic = true;
        QTest::newRow("levels before the faders, and the mic hearing music")
            << Reports{before} << 1 << "levels=0/0/0 pre=0.5/0.9 music=1";
        // Track "a" has an empty title and gets "Audio" in its place; a given title such as "Hymn"
        // is kept.
        QTest::newRow("tracks: a title is always shown")
            << Reports{Tracks{{{"a", "", 7, true, false, 0}, {"b", "Hymn", std::nullopt, false, true, 3.5}}}} << 1
            << "tracks=[a:Audio+ready,b:Hymn+playing]";
        QTest::newRow("devices with selection")
            << Reports{Devices{{{"default", "System default microphone"}, {"x", "Microphone"}}, QStringLiteral("x")}}
            << 1 << "inputs=[default=System default microphone,x=Microphone] in=x";
        // The second report has no selection, and the "x" of the first must not stay behind.
        QTest::newRow("devices without selected clears it")
            << Reports{Devices{{}, QStringLiteral("x")}, Devices{{}, std::nullopt}} << 2 << "in=-";
        QTest::newRow("outputs") << Reports{Outputs{{{"default", "System default"}}, QStringLiteral("default")}} << 1
                                 << "outputs=[default=System default] out=default";
        // The error is set first, so that "error=-" proves the status removed it and not that it
        // was never there.
        QTest::newRow("status clears the error, also without a message")
            << Reports{Error{QStringLiteral("boom")}, Status{}} << 2 << "status=- error=-";
        // With no message from the engine the bridge supplies its own advice, and it goes to the
        // error, not to the status.
        QTest::newRow("failed publish without message")
            << Reports{publish(PublishState::failed)} << 1
            << "publish=failed error=WHIP publish failed. Check network and try Go live again.";
        QTest::newRow("connecting clears the failure and shows its message")
            << Reports{publish(PublishState::failed), publish(PublishState::connecting, QStringLiteral("Dialing"))}
            << 2 << "publish=connecting status=Dialing error=-";
        // `lost` counts as a break only after `connected`; without it the state stays idle, though
        // the report still notifies.
        QTest::newRow("a lost link that was never up stays idle")
            << Reports{publish(PublishState::lost, QStringLiteral("lost"))} << 1 << "publish=idle";
        // The same report after `connected` leads to `reconnecting`, so the bridge has to remember
        // that the link was up.
        QTest::newRow("a lost link that was up is reconnecting")
            << Reports{publish(PublishState::connected), publish(PublishState::lost)} << 2 << "publish=reconnecting";
        // The second error keeps the earlier text but still notifies, hence 2.
        QTest::newRow("error with empty message changes nothing")
            << Reports{Error{QStringLiteral("first")}, Error{}} << 2 << "error=first";
    }
    void reports()
    {
        QFETCH(std::vector<EngineReport>, reports);
        QFETCH(QString, contains);
        // A new bridge for each row, so no peak, error or link state carries over. The preferences
        // are declared first and therefore outlive the bridge that is given them.
        Preferences preferences;
        MixerBridge bridge(preferences);
        QSignalSpy changed(&bridge, &MixerBridge::changed);
        QSignalSpy levelsChanged(&bridge, &MixerBridge::levelsChanged);
        for (const EngineReport &report : reports)
            bridge._onReport(report);
        // The meters' readings are told apart from the rest, and never both at once.
        const bool levels = std::all_of(reports.begin(), reports.end(), [](const EngineReport &r) {
            return std::holds_alternative<reports::Levels>(r);
        });
        // A row made up of levels alone must leave `changed` silent, and a row with any other
        // report must leave `levelsChanged` silent. Do not mix the two kinds in one row: it would
        // be judged as the second kind.
        QCOMPARE(levels ? changed.count() : levelsChanged.count(), 0);
        // One of the two counts is 0 by now, so the sum is the count of the signal that applies.
        // The cast matches the int column, since QTEST compares equal types.
        QTEST(int(changed.count() + levelsChanged.count()), "notifications");
        const QString state = describe(bridge);
        // Each expected part is "key=value" and may itself hold spaces up to the next key.
        static const QRegularExpression part(QStringLiteral("(\\w+=(?:\\[[^\\]]*\\]|.*?))(?= \\w+=|$)"));
        // "levels=1/0/0 peak=1" gives two parts, while "status=Native mixer ready" stays one
        // because no key follows its spaces. A bracketed list is taken whole, so the "default="
        // inside it starts no new part.
        auto it = part.globalMatch(contains);
        while (it.hasNext()) {
            const QString expected = it.next().captured(1);
            // The space or the end of the line closes the value, so an expected "peak=0.4" would
            // not pass on "peak=0.46".
            QVERIFY2(state.contains(expected + QLatin1Char(' ')) || state.endsWith(expected),
                     qPrintable(QStringLiteral("expected %1 in %2").arg(expected, state)));
        }
    }

    void permissionPromptAndSavedDevice()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        // With fresh preferences the prompt is still due and no device is remembered. Clearing an
        // error that was never set must leave it unset.
        QVERIFY(bridge.needsMicPermissionPrompt());
        QVERIFY(!bridge.savedMicDeviceId());
        bridge.clearError();
        QVERIFY(!bridge.errorMessage);
    }
};

KORVEL_TEST_CORE_MAIN(TestMixerBridge)
#include "tst_mixer_bridge.moc"
