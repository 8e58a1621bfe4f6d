// The user grid GrdQuota drawn from UserGridModel: texts, marks and the usage bar.
//
//   PrepareUserGrid(*window.GrdQuota);         // columns, widths, the bar's painter
//   ShowUserGrid(*window.GrdQuota, model);     // every row of the model
#pragma once

#include <QTableWidget>

#include "console/user_grid_model.h"

namespace console {

void PrepareUserGrid(QTableWidget& grid);

// The "解除" buttons of column 9 report their row (from 1) through the grid's hub.
class ReleaseButtons : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    static ReleaseButtons* Of(QTableWidget& grid);
  signals:
    void clicked(int row);
};
void ShowUserGrid(QTableWidget& grid, const UserGridModel& model);
// The text a cell shows at its column's present width: a number or name that does not fit ends
// in "…", a path loses its middle.
QString ShownCellText(const QTableWidget& grid, int row, int column);
void ShowUserGridRow(QTableWidget& grid, const UserGridModel& model, int n);

// A grid of its own, for pages shown without the main window.
class UserGridView : public QTableWidget {
    Q_OBJECT
  public:
    explicit UserGridView(QWidget* parent = nullptr) : QTableWidget(parent) {
        PrepareUserGrid(*this);
    }
};

}  // namespace console
