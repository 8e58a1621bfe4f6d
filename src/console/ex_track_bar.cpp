/*
 * Draws value labels beside a QSlider's ticks. Some setters store a label setting and only
 * repaint; setLabels and setLabelsLeftTop also go through Relayout, which recomputes the widget's
 * minimum size. At paint time Qt first draws the slider inside the band that initStyleOption
 * narrows to left_top_ pixels. LabelledValues then picks the values to label, LabelText formats
 * each one, and LabelCentre places each at the handle's centre for that value, measured from the
 * style's groove and handle rectangles.
 */
#include "console/ex_track_bar.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace console {

// interval_ starts from pageStep(), which Qt sets to 10 by default; setLabels(true) then turns
// ticks on with that interval and sets the minimum size.
ExTrackBar::ExTrackBar(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent), interval_(pageStep()) {
    setLabels(true);
}

void ExTrackBar::setLabels(bool on) {
    labels_ = on;
    // Turning labels off leaves the tick position and interval as they were; only the minimum size
    // and the label painting change.
    if (on) {
        setTickPosition(orientation() == Qt::Horizontal ? QSlider::TicksBelow
                                                        : QSlider::TicksRight);
        setTickInterval(interval_);
    }
    Relayout();
}

void ExTrackBar::setLabelsFirstLast(bool on) {
    first_last_ = on;
    update();
}

void ExTrackBar::setLabelsLeftTop(int pixels) {
    left_top_ = pixels;
    Relayout();
}

void ExTrackBar::setLabelsText(const QString& text) {
    text_ = text;
    update();
}

void ExTrackBar::setLabelsFactor(int factor) {
    // A zero factor is refused, so LabelText never divides by zero.
    if (factor == 0) return;
    factor_ = factor;
    update();
}

void ExTrackBar::setLabelsFactorOperation(LabelsFactorOperation op) {
    op_ = op;
    update();
}

void ExTrackBar::setLabelsInterval(int interval) {
    // The clamp keeps the v % interval_ in LabelledValues from dividing by zero: 0 or -5 become 1,
    // which labels every interior value.
    interval_ = interval < 1 ? 1 : interval;
    if (labels_) setTickInterval(interval_);
    update();
}

QString ExTrackBar::LabelText(int value) const {
    long long shown;
    // Mul widens to long long before multiplying, so 2,000,000,000 times 3 does not overflow int.
    // Div works in double: with factor 10, the value 25 gives 2.5 and shows as 2, and 35 shows as
    // 4.
    if (op_ == LabelsFactorOperation::Mul) {
        shown = static_cast<long long>(value) * factor_;
    } else {
        // The default rounding mode takes halves to the even neighbour.
        shown = static_cast<long long>(std::nearbyint(static_cast<double>(value) / factor_));
    }
    return QString::number(shown) + text_;
}

std::vector<int> ExTrackBar::LabelledValues() const {
    std::vector<int> values;
    // Multiples are taken of the value itself, not counted from minimum: range 0..100 with
    // interval 20 gives 20, 40, 60, 80 (then 0 and 100 with first/last on), while range 5..50
    // gives 20 and 40.
    for (int v = minimum() + 1; v <= maximum() - 1; ++v) {
        if (v % interval_ == 0) values.push_back(v);
    }
    if (first_last_) {
        values.push_back(minimum());
        values.push_back(maximum());
    }
    return values;
}

// span is the groove length less the handle length, the distance the handle travels. Example:
// groove from x 5, 200 wide, handle 20 wide, range 0..100; span is 180, value 50 maps to 90, and
// the centre is 5+10+90=105.
int ExTrackBar::LabelCentre(int value) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int handleLength = horizontal ? handle.width() : handle.height();
    const int start = horizontal ? groove.left() : groove.top();
    const int span = (horizontal ? groove.width() : groove.height()) - handleLength;
    return start + handleLength / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, opt.upsideDown);
}

// Narrowing option->rect to the first left_top_ pixels keeps Qt's slider drawing and LabelCentre's
// geometry inside that band, leaving the rest for labels; min() keeps the rect within a smaller
// widget.
void ExTrackBar::initStyleOption(QStyleOptionSlider* option) const {
    QSlider::initStyleOption(option);
    if (!labels_) return;
    if (orientation() == Qt::Horizontal) {
        option->rect = QRect(0, 0, width(), std::min(height(), left_top_));
    } else {
        option->rect = QRect(0, 0, std::min(width(), left_top_), height());
    }
}

void ExTrackBar::Relayout() {
    // Horizontal labels start at y left_top_ and are one font height tall: with left_top_ 30 and a
    // 16-pixel font the minimum height is 48. Vertical labels get the width of "0000".
    const int needed = left_top_ + fontMetrics().height() + 2;
    if (orientation() == Qt::Horizontal) {
        setMinimumHeight(labels_ ? needed : 0);
    } else {
        setMinimumWidth(labels_ ? left_top_ + fontMetrics().horizontalAdvance("0000") + 2 : 0);
    }
    update();
}

void ExTrackBar::changeEvent(QEvent* event) {
    QSlider::changeEvent(event);
    // A font change alters the label metrics, so the minimum size must be recomputed.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::PaletteChange) {
        Relayout();
    }
}

void ExTrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if (!labels_) return;
    // If ticks were turned off by other code, labels_ is cleared here; only setLabels(true)
    // restores both labels and ticks.
    if (tickPosition() == QSlider::NoTicks) {
        labels_ = false;
        return;
    }
    QPainter p(this);
    p.setFont(font());
    const QFontMetrics fm(font());
    const bool horizontal = orientation() == Qt::Horizontal;
    const std::vector<int> values = LabelledValues();
    for (int v : values) {
        const QString s = LabelText(v);
        const int centre = LabelCentre(v);
        QRect r;
        if (horizontal) {
            int x = centre - fm.horizontalAdvance(s) / 2;
            // Only the first and last labels are pulled in from the edges to a 1-pixel margin: a
            // 24-pixel label centred at 8 would start at -4 and is drawn from 1.
            if (first_last_ && v == minimum() && x < 1) x = 1;
            if (first_last_ && v == maximum() && x + fm.horizontalAdvance(s) >= width()) {
                x = width() - fm.horizontalAdvance(s) - 1;
            }
            r = QRect(x, left_top_, fm.horizontalAdvance(s), fm.height());
        } else {
            int y = centre - fm.height() / 2;
            if (first_last_ && v == minimum() && y < 1) y = 1;
            if (first_last_ && v == maximum() && y + fm.height() >= height()) {
                y = height() - fm.height() - 1;
            }
            r = QRect(left_top_, y, fm.horizontalAdvance(s), fm.height());
        }
        if (isEnabled()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(r, Qt::AlignLeft | Qt::AlignTop, s);
        } else {
            // Engraved: the highlight one pixel down and right, the shadow in place.
            p.setPen(palette().color(QPalette::Light));
            p.drawText(r.translated(1, 1), Qt::AlignLeft | Qt::AlignTop, s);
            p.setPen(palette().color(QPalette::Dark));
            p.drawText(r, Qt::AlignLeft | Qt::AlignTop, s);
        }
    }
}

}  // namespace console
