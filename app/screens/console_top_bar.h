#pragma once

#include "console/studio_tour.h"
#include "models/service_records.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvel {

class ElidedLabel;
class StudioModeSwitcher;

struct TopBarInputs {
    QString userName;
    std::optional<QString> organisationName;
    QList<StreamSummary> streams;
    std::optional<QString> selectedStreamUuid;
    bool onAir = false;
    bool reconnecting = false; // on air, the link lost: the badge turns amber
    bool warning = false;      // on air, listeners hear nothing or gaps: amber too
    QString badgeTip;          // the link in plain words
    bool resumePending = false;
    QString clock;
    QString recordingClock; // while the program is recorded
    QString recordingRoom;  // "9 h left"
    StudioWorkspace workspace = StudioWorkspace::live;
    bool needsUpgrade = false;
    bool operator==(const TopBarInputs &) const = default;
};

struct TopBarCallbacks {
    std::function<void(QString streamUuid)> onSelectStream;
    std::function<void(StudioWorkspace)> onWorkspace;
    std::function<void()> onTour;
    std::function<void()> onSignOut;
    std::function<void()> onUpgrade;
};

// A label whose digits each take the same width, so a running clock does not jitter, in a
// box fixed at the size of `widest`: a new time repaints the box and lays out nothing.
class TabularClock : public QWidget
{
public:
    explicit TabularClock(const QString &widest, QWidget *parent = nullptr, Qt::Alignment align = Qt::AlignHCenter);
    void setText(const QString &text);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int textWidth(const QString &text) const;
    void reserve();

    QString m_widest;
    QString m_text;
    Qt::Alignment m_align;
};

// The console's top bar: logo, workspaces, organisation or stream choice, the broadcast
// badge, the tour, the version and the signed-in operator.
class TopBar : public QWidget
{
    Q_OBJECT
public:
    explicit TopBar(TopBarCallbacks callbacks, QWidget *parent = nullptr);
    void setInputs(const TopBarInputs &inputs);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showStreams(const QList<StreamSummary> &streams);
    // In a narrow window the version, then the tour button's words, then the logo give way,
    // until the bar fits; the rest shrinks by itself.
    void fitToWidth();

    TopBarCallbacks m_callbacks;
    QWidget *m_logo;
    QLabel *m_version;
    QPushButton *m_tour;
    StudioModeSwitcher *m_switcher;
    ElidedLabel *m_organisation;
    QComboBox *m_streams;
    QPushButton *m_upgrade;
    QWidget *m_badge;
    QWidget *m_recording; // "● REC", its clock and the room left
    TabularClock *m_recordingClock;
    QLabel *m_recordingRoom;
    QWidget *m_dot;
    QLabel *m_badgeText;
    TabularClock *m_clock;
    ElidedLabel *m_user;
    QList<StreamSummary> m_shownStreams;
    std::optional<TopBarInputs> m_shown;
};

} // namespace korvel
