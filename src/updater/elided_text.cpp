/*
 * Draws a label and a check box that never ask the layout for their text's width. The text is laid
 * out or elided within the width they are given, and the full text becomes the tooltip only when
 * something was cut. Each paint and resize refreshes that tooltip.
 */
#include "updater/elided_text.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

namespace updater {

ElidedLabel::ElidedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    // The update site's texts are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    const QMargins m = contentsMargins();
    // The fixed height holds `lines_` line spacings plus the contents margins, twice the label
    // margin and 4 pixels of slack.
    setFixedHeight(fontMetrics().lineSpacing() * lines_ + m.top() + m.bottom() + 2 * margin() + 4);
}

QStringList ElidedLabel::shownLines() const {
    bool cut = false;
    return Layout(&cut);
}

QStringList ElidedLabel::Layout(bool* cut) const {
    *cut = false;
    // A width of zero or less (not laid out yet) or an empty text gives no lines and no cut.
    const int width = contentsRect().width() - 2 * margin();
    if (width <= 0 || text().isEmpty()) return {};
    QString text = this->text();
    // QTextLayout breaks lines at QChar::LineSeparator, so text newlines become forced breaks.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // This applies on the last allowed line when text remains past it. Example: with lines_ 2,
        // the second line takes everything from its start, with breaks turned into spaces, and
        // elides it to the width.
        if (shown.size() + 1 == lines_ && line.textStart() + line.textLength() < text.size()) {
            // The last line there is room for takes the rest, cut.
            const QString rest = text.mid(line.textStart()).replace(QChar::LineSeparator, ' ');
            shown << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            *cut = shown.last() != rest;
            break;
        }
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown;
}

void ElidedLabel::UpdateToolTip() {
    bool cut = false;
    Layout(&cut);
    // An empty tooltip clears the tooltip. setToolTip is called only on a change.
    const QString tip = cut ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    UpdateToolTip();
    QPainter painter(this);
    const QStringList shown = shownLines();
    const int spacing = fontMetrics().lineSpacing();
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int top = area.top();
    // With vertical centring, the block of shown lines is centred in the area. Otherwise it starts
    // at the top.
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - spacing * static_cast<int>(shown.size())) / 2;
    const int horizontal = static_cast<int>(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : shown) {
        const QRect row(area.left(), top, area.width(), spacing);
        style()->drawItemText(&painter, row, horizontal | Qt::AlignVCenter, palette(), isEnabled(),
                              line, foregroundRole());
        top += spacing;
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

ElidedCheckBox::ElidedCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedCheckBox::shownText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the caption's own rectangle beside the indicator is used as the width for eliding.
    const QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    return fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
}

void ElidedCheckBox::UpdateToolTip() {
    const QString tip = shownText() != text() ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
}

void ElidedCheckBox::paintEvent(QPaintEvent*) {
    UpdateToolTip();
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Paints a copy of the option with the elided caption, so text() keeps the whole caption.
    option.text = shownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
}

void ElidedCheckBox::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    UpdateToolTip();
}

}  // namespace updater
