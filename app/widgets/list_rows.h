#pragma once

#include <QFrame>
#include <QScrollArea>

namespace korvel {

// A row of a list that the operator taps: a frame whose layout may hold wrapped text
// (a push button would not grow with it). Disabled rows take no taps.
class TapRow : public QFrame
{
    Q_OBJECT
public:
    explicit TapRow(QWidget *parent = nullptr);
    void setTappable(bool tappable);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_tappable = true;
    bool m_pressed = false;
};

// A list that is as tall as its rows, up to `cap` pixels, and scrolls beyond that.
class FittedScroll : public QScrollArea
{
    Q_OBJECT
public:
    explicit FittedScroll(int cap, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_cap;
};

} // namespace korvel
