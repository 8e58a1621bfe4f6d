// The user grid GrdQuota as a plain view of UserGridModel: texts, marks and the usage bar.
#pragma once

#include <QTableWidget>

#include "console/user_grid_model.h"

namespace console {

class UserGridView : public QTableWidget {
    Q_OBJECT
  public:
    explicit UserGridView(QWidget* parent = nullptr);
    // Shows every row of `model` (its rows, marks and bars).
    void ShowModel(const UserGridModel& model);
    void ShowRow(const UserGridModel& model, int n);
};

}  // namespace console
