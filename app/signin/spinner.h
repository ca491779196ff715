#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace korvel {

// An indeterminate progress ring in the accent colour.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_rotation = nullptr;
    qreal m_angle = 0;
};

} // namespace korvel
