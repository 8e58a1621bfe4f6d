#include "console/user_grid_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QHBoxLayout>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/cp932_text.h"
#include "console/sizing_texts.h"

namespace console {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kBarRole = Qt::UserRole + 1;

// The image list's marks: owner, over, warning and the nine sets.
QIcon DrawMark(int image) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = image == kOwnerMark     ? QColor(0, 0, 160)
                    : image == kOverMark    ? QColor(255, 0, 0)
                    : image == kWarningMark ? QColor(230, 200, 0)
                                            : QColor(0, 128, 0);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 10, 10);
    if (image > kSetMarkBase) {
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(9);
        p.setFont(f);
        p.drawText(QRect(0, 0, 12, 12), Qt::AlignCenter, QString::number(image - kSetMarkBase));
    }
    return QIcon(pixmap);
}

// The marks, drawn once per grid.
class MarkIcons : public QObject {
  public:
    explicit MarkIcons(QObject* grid) : QObject(grid) { setObjectName("GrdQuotaMarks"); }
    static MarkIcons& Of(QTableWidget& grid) {
        auto* icons = dynamic_cast<MarkIcons*>(
            grid.findChild<QObject*>(QStringLiteral("GrdQuotaMarks"), Qt::FindDirectChildrenOnly));
        return icons ? *icons : *new MarkIcons(&grid);
    }
    const QIcon& Mark(int image) {
        QIcon& icon = icons_[std::clamp(image, 0, kSetMarkBase + 9)];
        if (icon.isNull()) icon = DrawMark(image);
        return icon;
    }

  private:
    QIcon icons_[kSetMarkBase + 10];
};

// A cell whose tooltip is its whole text, made only when the tooltip is asked for.
class GridItem : public QTableWidgetItem {
  public:
    GridItem(const QString& text, bool tip) : QTableWidgetItem(text), tip_(tip) {}
    QVariant data(int role) const override {
        if (role == Qt::ToolTipRole && tip_) {
            const QString t = text();
            return t.isEmpty() ? QVariant() : QVariant(t);
        }
        return QTableWidgetItem::data(role);
    }
    QTableWidgetItem* clone() const override { return new GridItem(*this); }

  private:
    bool tip_;
};

// Column 7: the usage bar on a silver ground.
class BarDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int bar = index.data(kBarRole).toInt();
        if (bar == static_cast<int>(Bar::None)) return QStyledItemDelegate::paint(p, option, index);
        const QRect r = option.rect.adjusted(2, 3, -2, -3);
        p->fillRect(r, QColor(192, 192, 192));
        const QColor colour = bar == static_cast<int>(Bar::Over)      ? QColor(255, 0, 0)
                              : bar == static_cast<int>(Bar::Warning) ? QColor(255, 255, 0)
                                                                      : QColor(0, 255, 0);
        const int percent = index.data(Qt::DisplayRole).toInt();
        p->fillRect(QRect(r.left(), r.top(), r.width() * percent / 100, r.height()), colour);
    }
};

constexpr int kMark = 10;
constexpr int kPad = 3;
// The default widths; the size columns grow to their longest number, and the name, alias, folder
// and mail columns share whatever width the window has beyond the sum.
constexpr int kWidths[] = {30, 110, 100, 150, 50, 50, 50, 50, 120, 66};
constexpr int kShare[] = {0, 2, 2, 5, 0, 0, 0, 0, 2, 0};

bool IsSizeColumn(int column) { return column >= 4 && column <= 6; }

// Where a cell's text goes: its mark sits before the text in the user column (the owner mark)
// and at the right edge elsewhere.
QRect TextRect(const QRect& cell, int column, bool marked) {
    const int room = marked ? kMark + 2 : 0;
    return column == 1 ? cell.adjusted(kPad + room, 0, -kPad, 0)
                       : cell.adjusted(kPad, 0, -kPad - room, 0);
}

// The rectangle a cell is painted in: the table keeps its grid line out of it.
QRect CellRect(const QTableWidget& grid, int column, int height) {
    return QRect(0, 0, grid.columnWidth(column) - (grid.showGrid() ? 1 : 0), height);
}

// The column width at which `text` is drawn whole (with a mark in the size columns): the text's
// width as painted, not rounded down, and what the painting keeps around it.
int NeededWidth(const QTableWidget& grid, int column, const QString& text) {
    const QRect cell(0, 0, 1000, 20);
    const int around = cell.width() - TextRect(cell, column, IsSizeColumn(column)).width() +
                       (grid.showGrid() ? 1 : 0);
    const qreal drawn = QFontMetricsF(grid.font()).horizontalAdvance(text);
    return int(std::ceil(drawn)) + 1 + around;
}

// A path loses its middle, so that its end shows; any other text its end.
QString Elided(const QString& text, int column, const QFontMetrics& fm, int width) {
    return fm.elidedText(text, column == 3 ? Qt::ElideMiddle : Qt::ElideRight, width);
}

// Every text column: nothing is cut without "…", and a mark never covers the text.
class CellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QIcon icon = opt.icon;
        const QString text = opt.text;
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, widget);  // ground and selection

        const int column = index.column();
        const QRect textRect = TextRect(opt.rect, column, !icon.isNull());
        p->save();
        p->setClipRect(opt.rect);
        p->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                       : QPalette::Text));
        p->drawText(textRect, static_cast<int>(opt.displayAlignment),
                    Elided(text, column, opt.fontMetrics, textRect.width()));
        if (!icon.isNull()) {
            const int x = column == 1 ? opt.rect.left() + kPad : opt.rect.right() - 1 - kMark;
            icon.paint(p, QRect(x, opt.rect.top() + (opt.rect.height() - kMark) / 2, kMark, kMark));
        }
        p->restore();
    }
};

// Keeps the columns' widths: the size columns as wide as their longest number, the shared
// columns growing with the window.
class ColumnWidths : public QObject {
  public:
    explicit ColumnWidths(QTableWidget& grid) : QObject(&grid), grid_(grid) {
        setObjectName("GrdQuotaWidths");
        std::copy(std::begin(kWidths), std::end(kWidths), base_);
        grid.viewport()->installEventFilter(this);
    }
    static ColumnWidths* Of(QTableWidget& grid) {
        return dynamic_cast<ColumnWidths*>(
            grid.findChild<QObject*>(QStringLiteral("GrdQuotaWidths"), Qt::FindDirectChildrenOnly));
    }
    // At least wide enough for `text` (with a mark in the size columns); false when the column
    // was wide enough already.
    bool Widen(int column, const QString& text) {
        const int need = NeededWidth(grid_, column, text);
        if (need <= base_[column]) return false;
        base_[column] = need;
        return true;
    }
    void Fit(int column, const QString& text) {
        if (Widen(column, text)) Share();
    }
    void Reset() {
        for (int c : {0, 4, 5, 6}) base_[c] = kWidths[c];
    }
    void Share() {
        int sum = 0, weights = 0;
        for (int c = 0; c < 10; ++c) {
            sum += base_[c];
            weights += kShare[c];
        }
        const int extra = std::max(0, grid_.viewport()->width() - sum);
        int given = 0, last = 0;
        for (int c = 0; c < 10; ++c) {
            const int more = kShare[c] ? extra * kShare[c] / weights : 0;
            if (kShare[c]) last = c;
            given += more;
            grid_.setColumnWidth(c, base_[c] + more);
        }
        // What the division left goes to the last shared column, so the columns fill the width.
        if (extra > given) grid_.setColumnWidth(last, grid_.columnWidth(last) + extra - given);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == grid_.viewport() && event->type() == QEvent::Resize) Share();
        return QObject::eventFilter(watched, event);
    }

  private:
    QTableWidget& grid_;
    int base_[10];
};

}  // namespace

ReleaseButtons* ReleaseButtons::Of(QTableWidget& grid) {
    auto* hub = grid.findChild<ReleaseButtons*>(QString(), Qt::FindDirectChildrenOnly);
    if (!hub) {
        hub = new ReleaseButtons(&grid);
        hub->setObjectName("GrdQuotaRelease");
    }
    return hub;
}

void PrepareUserGrid(QTableWidget& grid) {
    ReleaseButtons::Of(grid);
    grid.setObjectName(QStringLiteral("GrdQuota"));
    grid.setColumnCount(10);
    grid.setHorizontalHeaderLabels({QStringLiteral("No"), U("ユーザ名称"), U("別名"),
                                    U("フォルダ名称"), U("最大容量"), U("警告容量"), U("実容量"),
                                    U("使用割合"), U("メールアドレス"), U("書込制限")});
    if (!ColumnWidths::Of(grid)) new ColumnWidths(grid);
    ColumnWidths::Of(grid)->Share();
    grid.verticalHeader()->hide();
    grid.setSelectionBehavior(QAbstractItemView::SelectRows);
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.setItemDelegateForColumn(7, new BarDelegate(&grid));
    for (int c : {0, 1, 2, 3, 4, 5, 6, 8, 9}) grid.setItemDelegateForColumn(c, new CellDelegate(&grid));
}

QString ShownCellText(const QTableWidget& grid, int row, int column) {
    const QTableWidgetItem* item = grid.item(row, column);
    if (!item) return {};
    const QRect cell = CellRect(grid, column, grid.rowHeight(row));
    return Elided(item->text(), column, grid.fontMetrics(),
                  TextRect(cell, column, !item->icon().isNull()).width());
}

namespace {

// The digit drawn widest in `font`.
QChar WidestDigit(const QFont& font) {
    const QFontMetricsF fm(font);
    QChar widest = '0';
    for (char d = '1'; d <= '9'; ++d)
        if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(widest)) widest = QChar(d);
    return widest;
}

void PutRow(QTableWidget& grid, const UserGridModel& model, int n, ColumnWidths* widths);

}  // namespace

void ShowUserGrid(QTableWidget& grid, const UserGridModel& model) {
    ColumnWidths* widths = ColumnWidths::Of(grid);
    if (widths) {
        widths->Reset();
        const QChar digit = WidestDigit(grid.font());
        SizingTexts numbers(digit);
        numbers.Add(std::to_string(model.rowCount()));
        for (const QString& text : numbers.Texts()) widths->Widen(0, text);
        const std::pair<int, std::string UserGridRow::*> sizes[] = {
            {4, &UserGridRow::max}, {5, &UserGridRow::warning}, {6, &UserGridRow::now}};
        for (const auto& [column, cell] : sizes) {
            SizingTexts texts(digit);
            for (const UserGridRow& row : model.rows()) texts.Add(row.*cell);
            for (const QString& text : texts.Texts()) widths->Widen(column, text);
        }
        widths->Share();
    }
    grid.setRowCount(model.rowCount());
    // The widths are known: the rows need not measure their cells.
    for (int n = 1; n <= model.rowCount(); ++n) PutRow(grid, model, n, nullptr);
    if (model.rowCount() > 0) grid.selectRow(0);
}

void ShowUserGridRow(QTableWidget& grid, const UserGridModel& model, int n) {
    PutRow(grid, model, n, ColumnWidths::Of(grid));
}

namespace {

// Row n's cells; `widths`: the columns grow to this row's texts.
void PutRow(QTableWidget& grid, const UserGridModel& model, int n, ColumnWidths* widths) {
    const UserGridRow& row = model.row(n);
    MarkIcons& marks = MarkIcons::Of(grid);
    auto put = [&](int column, const std::string& text, int mark = -1,
                   Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        // The whole text in the tooltip, however narrow the column.
        auto* item = new GridItem(ToQ(text), column > 0);
        item->setTextAlignment(align);
        if (mark >= 0) item->setIcon(marks.Mark(mark));
        if (widths && (column == 0 || IsSizeColumn(column))) widths->Fit(column, item->text());
        grid.setItem(n - 1, column, item);
    };
    put(0, std::to_string(n), -1, Qt::AlignRight | Qt::AlignVCenter);
    grid.removeCellWidget(n - 1, 9);
    if (row.empty()) {
        for (int c = 1; c < 10; ++c) delete grid.takeItem(n - 1, c);
        return;
    }
    put(1, row.user_name, row.owner_mark ? kOwnerMark : -1);
    put(2, row.user_alias);
    put(3, row.dir_name);
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    put(4, row.max, row.mark_max, right);
    put(5, row.warning, row.mark_warning, right);
    put(6, row.now, row.mark_now, right);
    auto* bar = new QTableWidgetItem;
    if (row.bar != Bar::None) bar->setData(Qt::DisplayRole, row.percent);
    bar->setData(kBarRole, static_cast<int>(row.bar));
    grid.setItem(n - 1, 7, bar);
    put(8, row.mail_addr, row.set_mark);
    put(9, row.security);
    if (row.release_button) {
        // A 28 by 16 button at the cell's right edge, beside the "Yes".
        auto* cell = new QWidget;
        auto* layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 1, 0);
        layout->addStretch(1);
        auto* button = new QPushButton(U("解除"), cell);
        button->setObjectName(QStringLiteral("BtnRelease%1").arg(n));
        button->setFixedSize(28, 16);
        QFont font = button->font();
        font.setPixelSize(10);
        button->setFont(font);
        layout->addWidget(button);
        ReleaseButtons* hub = ReleaseButtons::Of(grid);
        QObject::connect(button, &QPushButton::clicked, hub, [hub, n] { emit hub->clicked(n); });
        grid.setCellWidget(n - 1, 9, cell);
    }
}

}  // namespace

}  // namespace console
