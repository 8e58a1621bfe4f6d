// TExTrackBar: a track bar that writes a value label at every labelled tick.
//
//   ExTrackBar t;  t.setRange(0, 100);  t.setLabelsText("%");  t.setLabelsInterval(20);
//   t.LabelText(40) == "40%"
#pragma once

#include <QSlider>
#include <utility>
#include <vector>

namespace console {

enum class LabelsFactorOperation { Mul, Div };

class ExTrackBar : public QSlider {
    Q_OBJECT
  public:
    explicit ExTrackBar(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    bool labels() const { return labels_; }
    void setLabels(bool on);
    bool labelsFirstLast() const { return first_last_; }
    void setLabelsFirstLast(bool on);
    int labelsLeftTop() const { return left_top_; }
    void setLabelsLeftTop(int pixels);
    QString labelsText() const { return text_; }
    void setLabelsText(const QString& text);
    int labelsFactor() const { return factor_; }
    void setLabelsFactor(int factor);  // 0 is ignored
    LabelsFactorOperation labelsFactorOperation() const { return op_; }
    void setLabelsFactorOperation(LabelsFactorOperation op);
    int labelsInterval() const { return interval_; }
    void setLabelsInterval(int interval);  // below 1 is stored as 1
    // Kept for the dialogs that set it; a Qt slider draws no selection range.
    bool selEnable() const { return sel_enable_; }
    void setSelEnable(bool on) { sel_enable_ = on; }

    // The label of value v: v times or divided by the factor, to the nearest integer (halves
    // to the even neighbour), followed by the labels' text.
    QString LabelText(int value) const;
    // Every value that gets a label, in drawing order: the interior multiples of the interval,
    // then Min and Max when LabelsFirstLast is on.
    std::vector<int> LabelledValues() const;
    // Where the label of `value` is centred along the channel, in pixels.
    int LabelCentre(int value) const;

  protected:
    // The track bar itself keeps to the band before the labels.
    void initStyleOption(QStyleOptionSlider* option) const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void Relayout();

    bool labels_ = true;
    bool first_last_ = true;
    int left_top_ = 30;
    QString text_;
    int factor_ = 1;
    LabelsFactorOperation op_ = LabelsFactorOperation::Mul;
    int interval_;
    bool sel_enable_ = false;
};

}  // namespace console
