// The strip footers: which devices come first, what the source button reads, and its menu.
#include "test_environment.h"
#include "widgets/desk_footers.h"

#include <QMenu>
#include <QtTest>

using namespace korvel;

// Checks the footer helpers row by row against expected strings, then drives a real
// MicSourceFooter whose callbacks write to a log. The entry list from _micMenu and the QMenu the
// footer opens are both flattened into the same text lines, so one expected list serves for both.
// Tests that read the menu keep a fixed order: setState, popup, then read or trigger the actions.
// The metatype declaration lets std::optional<QString> pass through the QTest columns and QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The id is read as Latin-1 and the label as UTF-8, so labels may hold any character while ids
// should stay plain ASCII.
AudioInputDevice device(const char *id, const char *label)
{
    return {QLatin1String(id), QString::fromUtf8(label)};
}

// What the engine usually lists: the system default, None and one built-in microphone.
QList<AudioInputDevice> usualInputs()
{
    // "none" is among the inputs, yet the expected menus leave its label "None" out of "All
    // devices" and offer "No Input = none" further down instead.
    return {device("default", "Default"), device("none", "None"),
            device("alsa_input.builtin", "Built-in Audio Analog Stereo")};
}

// The menu as one line per entry: "# heading", "---", "label = value" with a leading "✓ " when marked.
QStringList describe(const QList<MicMenuEntry> &entries)
{
    QStringList lines;
    for (const MicMenuEntry &e : entries) {
        switch (e.kind) {
        case MicMenuEntry::Kind::heading:
            lines << QStringLiteral("# ") + e.label;
            break;
        case MicMenuEntry::Kind::divider:
            lines << QStringLiteral("---");
            break;
        // Any kind other than heading and divider counts as choosable and shows its value, so a
        // marked default device reads "✓ Default = default".
        default:
            lines << (e.marked ? QStringLiteral("✓ ") : QString()) + e.label + QStringLiteral(" = ") + e.value;
        }
    }
    return lines;
}

// Rebuilds the same lines from live actions: a disabled action stands for a heading, the check
// state for the mark and data() for the value. A device entry that became disabled would read as
// "# ..." and fail the comparison.
QStringList describe(const QMenu *menu)
{
    QStringList lines;
    for (const QAction *a : menu->actions()) {
        if (a->isSeparator())
            lines << QStringLiteral("---");
        else if (!a->isEnabled())
            lines << QStringLiteral("# ") + a->text();
        else
            lines << (a->isChecked() ? QStringLiteral("✓ ") : QString()) + a->text() + QStringLiteral(" = ") +
                         a->data().toString();
    }
    return lines;
}

} // namespace

class TestDeskFooters : public QObject
{
    Q_OBJECT

private slots:
    void quickStart_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("quick");
        // The id decides before the label does: this same label counts as quick two rows further
        // down, where the id is an ordinary one.
        QTest::newRow("default, whatever its label") << "default" << "MacBook Pro Microphone" << false;
        QTest::newRow("none, whatever its label") << "none" << "Built-in Microphone" << false;
        QTest::newRow("macbook") << "a" << "MacBook Pro Microphone" << true;
        QTest::newRow("macbook in capitals") << "a" << "MACBOOK AIR" << true;
        // This label contains "macbook", "airbeam" and "microphone" at once, and the macbook match
        // has to win.
        QTest::newRow("macbook beats airbeam") << "a" << "AirBeam on MacBook microphone" << true;
        QTest::newRow("built-in") << "a" << "Built-in Audio Analog Stereo" << true;
        QTest::newRow("microphone") << "a" << "USB Microphone" << true;
        // "microphone" alone is enough for a quick start, as in the row before, but "airbeam" in
        // the label cancels that match in any letter case.
        QTest::newRow("airbeam microphone") << "a" << "AirBeam Microphone" << false;
        QTest::newRow("airbeam microphone, odd case") << "a" << "AIRBEAM mIcRoPhOnE" << false;
        QTest::newRow("interface") << "a" << "Scarlett 2i2 USB" << false;
        QTest::newRow("builtin without hyphen") << "a" << "Builtin Audio" << false;
    }
    void quickStart()
    {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(bool, quick);
        QCOMPARE(_isQuickStart({id, label}), quick);
    }

    void caption_data()
    {
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<QString>("caption");
        QTest::newRow("nothing selected") << std::optional<QString>() << "No Input";
        QTest::newRow("none") << std::optional<QString>(QStringLiteral("none")) << "No Input";
        QTest::newRow("default") << std::optional<QString>(QStringLiteral("default")) << "Default";
        QTest::newRow("device") << std::optional<QString>(QStringLiteral("alsa_input.builtin"))
                                << "Built-in Audio Analog Stereo";
        // An id that is not among the inputs, such as an unplugged device, gives a prompt and not
        // the raw id.
        QTest::newRow("unknown") << std::optional<QString>(QStringLiteral("usb-gone")) << "Select source";
        // An optional holding an empty string is still a selection, so it takes the unknown-device
        // path and not the "No Input" one.
        QTest::newRow("empty id") << std::optional<QString>(QString()) << "Select source";
    }
    void caption()
    {
        QFETCH(std::optional<QString>, selected);
        QFETCH(QString, caption);
        QCOMPARE(_micCaption(selected, usualInputs()), caption);
    }

    void queueText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Empty";
        QTest::newRow("1") << 1 << "1 track";
        QTest::newRow("2") << 2 << "2 tracks";
        // 11 guards against a plural rule that looks only at the last digit.
        QTest::newRow("11") << 11 << "11 tracks";
    }
    void queueText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(_queueText(count), text);
    }

    void menu_data()
    {
        QTest::addColumn<QList<AudioInputDevice>>("inputs");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<bool>("showAllow");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("lines");
        // The built-in microphone is listed twice, under "Quick start" and again under "All
        // devices". With nothing selected, the mark sits on "No Input".
        const QStringList usual = {"# Quick start",
                                   "Built-in Audio Analog Stereo = alsa_input.builtin",
                                   "---",
                                   "# All devices",
                                   "Default = default",
                                   "Built-in Audio Analog Stereo = alsa_input.builtin",
                                   "---",
                                   "✓ No Input = none",
                                   "---",
                                   "Reload devices = __reload__"};
        const std::optional<QString> nothing;
        QTest::newRow("usual") << usualInputs() << nothing << false << false << usual;
        // The allow entry is appended straight after the reload entry, without a divider. In the
        // next row busy changes only its text, and the value stays __arm__.
        QTest::newRow("usual, allow offered") << usualInputs() << nothing << true << false
                                              << usual + QStringList{"Allow microphone = __arm__"};
        QTest::newRow("usual, arming") << usualInputs() << nothing << true << true
                                       << usual + QStringList{"Arming… = __arm__"};
        // Both copies of the selected device carry the mark, and "No Input" loses it.
        QTest::newRow("built-in selected")
            << usualInputs() << std::optional<QString>(QStringLiteral("alsa_input.builtin")) << false << false
            << QStringList{"# Quick start",
                           "✓ Built-in Audio Analog Stereo = alsa_input.builtin",
                           "---",
                           "# All devices",
                           "Default = default",
                           "✓ Built-in Audio Analog Stereo = alsa_input.builtin",
                           "---",
                           "No Input = none",
                           "---",
                           "Reload devices = __reload__"};
        // Without a quick-start device the heading goes together with its divider. These inputs
        // have no "none" device either, yet "No Input" is still offered.
        QTest::newRow("no quick-start device")
            << QList<AudioInputDevice>{device("default", "Default"), device("usb", "Scarlett 2i2")}
            << std::optional<QString>(QStringLiteral("default")) << false << false
            << QStringList{"# All devices", "✓ Default = default", "Scarlett 2i2 = usb", "---", "No Input = none",
                           "---", "Reload devices = __reload__"};
        QTest::newRow("only the default") << QList<AudioInputDevice>{device("default", "Default")} << nothing
                                          << false << false
                                          << QStringList{"# All devices", "Default = default", "---",
                                                         "✓ No Input = none", "---", "Reload devices = __reload__"};
        // Even an empty list keeps the "All devices" heading, followed directly by the divider.
        QTest::newRow("no inputs") << QList<AudioInputDevice>{} << nothing << false << false
                                   << QStringList{"# All devices", "---", "✓ No Input = none", "---",
                                                  "Reload devices = __reload__"};
    }
    void menu()
    {
        QFETCH(QList<AudioInputDevice>, inputs);
        QFETCH(std::optional<QString>, selected);
        QFETCH(bool, showAllow);
        QFETCH(bool, busy);
        QFETCH(QStringList, lines);
        QCOMPARE(describe(_micMenu(selected, inputs, showAllow, busy)), lines);

        // The menu the button opens is built from the same entries, at the moment it opens.
        MicSourceFooter footer({}, {}, {});
        // The first state has no inputs. A menu filled from it and not refreshed would fail the
        // comparison below, which expects the second state.
        footer.setState({selected, {}, false, false});
        footer.setState({selected, inputs, showAllow, busy});
        // popup() returns at once, unlike exec(), so the test can read the actions while the menu
        // is open.
        footer.menu()->popup(QPoint(0, 0));
        QCOMPARE(describe(footer.menu()), lines);
        footer.menu()->hide();
    }

    void choosing_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("device") << false << "Built-in Audio Analog Stereo" << QStringList{"select:alsa_input.builtin"};
        QTest::newRow("no input") << false << "No Input" << QStringList{"select:none"};
        QTest::newRow("reload") << false << "Reload devices" << QStringList{"reload"};
        QTest::newRow("allow") << false << "Allow microphone" << QStringList{"enable"};
        QTest::newRow("arming can still be chosen") << true << "Arming…" << QStringList{"enable"};
    }
    void choosing()
    {
        QFETCH(bool, busy);
        QFETCH(QString, entry);
        QFETCH(QStringList, calls);
        // Declared before the footer so that it outlives the callbacks, which hold it by
        // reference.
        QStringList log;
        MicSourceFooter footer([&log](const QString &id) { log << QStringLiteral("select:") + id; },
                                [&log] { log << QStringLiteral("reload"); },
                                [&log] { log << QStringLiteral("enable"); });
        // The allow entry is switched on for every row, since two of the rows look for it.
        footer.setState({std::nullopt, usualInputs(), true, busy});
        footer.menu()->popup(QPoint(0, 0));
        QAction *chosen = nullptr;
        // The built-in label occurs twice in this menu. Taking the first match means the "Quick
        // start" copy is the one triggered.
        for (QAction *a : footer.menu()->actions())
            if (a->text() == entry && !chosen)
                chosen = a;
        QVERIFY(chosen);
        // Checked first because trigger() has no effect on a disabled action, which would show up
        // only as an empty log.
        QVERIFY(chosen->isEnabled());
        chosen->trigger();
        footer.menu()->hide();
        QCOMPARE(log, calls);
    }

    void headingsCannotBeChosen()
    {
        QStringList log;
        MicSourceFooter footer([&log](const QString &id) { log << id; }, [&log] { log << "reload"; },
                                [&log] { log << "enable"; });
        footer.setState({std::nullopt, usualInputs(), true, false});
        footer.menu()->popup(QPoint(0, 0));
        // Triggers the headings directly, without a mouse. Being disabled has to be enough to keep
        // all three callbacks silent.
        for (QAction *a : footer.menu()->actions())
            if (a->text() == QLatin1String("Quick start") || a->text() == QLatin1String("All devices"))
                a->trigger();
        footer.menu()->hide();
        QVERIFY(log.isEmpty());
    }

    void sourceButton_data()
    {
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<QString>("caption");
        QTest::newRow("no input") << std::optional<QString>(QStringLiteral("none")) << "No Input";
        QTest::newRow("device") << std::optional<QString>(QStringLiteral("alsa_input.builtin"))
                                << "Built-in Audio Analog Stereo";
    }
    void sourceButton()
    {
        QFETCH(std::optional<QString>, selected);
        QFETCH(QString, caption);
        MicSourceFooter footer({}, {}, {});
        // The last value sets busy, so the caption and the enabled state are both checked in the
        // middle of arming.
        footer.setState({selected, usualInputs(), false, true});
        QCOMPARE(footer.button()->objectName(), QStringLiteral("mic-source"));
        QCOMPARE(footer.button()->toolTip(), QStringLiteral("Microphone"));
        QCOMPARE(footer.button()->caption(), caption);
        QVERIFY(footer.button()->isEnabled()); // even while busy
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
KORVEL_TEST_MAIN(TestDeskFooters)
#include "tst_desk_footers.moc"
