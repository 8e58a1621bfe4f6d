// The console's measuring of a folder whose files' apparent sizes pass 2^64 bytes (sparse files on
// a tmpfs; needs root), and the limits the user dialog proposes from it: the largest value, never
// a wrapped or negative one.
#include <unistd.h>

#include <QLineEdit>
#include <QtTest>
#include <string>

#include "console/ellipsis_edit.h"
#include "console/size_measuring.h"
#include "console/user_grid_model.h"
#include "console/user_set_dialog.h"
#include "console/win_spin_edit.h"
#include "controls_by_name.h"
#include "test_dir.h"
#include "tmpfs_mount.h"

using namespace console;

class SparseSizesITest : public QObject {
    Q_OBJECT
  private slots:
    void measuredSizeAndProposalsStopAtTheLargestValue() {
        if (::geteuid() != 0) QSKIP("mounting a tmpfs needs root");
        TestDir dir;
        const TmpfsMount mnt(dir.File("mnt"));
        QVERIFY(mnt.ok());
        for (const char* f : {"a", "b"}) QVERIFY(mnt.Sparse(f, 9223372036854775807u));
        QVERIFY(mnt.Sparse("c", 3u << 20));  // with it, a wrapping total is 3 MiB - 2 bytes

        for (int unit : {0, 1, 2, 3}) {
            SizeMeasurer measurer;
            const auto size = measurer.Measure({mnt.path(), false, unit, "root"});
            QVERIFY(size.has_value());
            QCOMPARE(qlonglong(*size), qlonglong(INT64_MAX));
        }

        // The user dialog, the folder typed and left.
        FrmUserSet::Hooks hooks;
        hooks.carries_acls = [](const std::string&) { return true; };
        bool acted = false;
        hooks.run = [&](FrmUserSet& d) {
            Control<EllipsisEdit>(d, "EdtUser")->setText("root");
            Control<EllipsisEdit>(d, "EdtDir")->setText(QString::fromStdString(mnt.path()));
            d.DirTyped = true;
            d.EdtDirExit();
            acted = true;
            [&] {
                QCOMPARE(Control<QLineEdit>(d, "EdtNowSize")->text(), QString("9223372036854775807"));
                QCOMPARE(Control<WinSpinEdit>(d, "SpnMaxSize")->text(), QString("9223372036854775807"));
                QCOMPARE(Control<WinSpinEdit>(d, "SpnKeikokuSize")->text(),
                         QString("7378697629483820645"));
            }();
            d.reject();
            return d.result();
        };
        FrmUserSet dialog(hooks);
        UserGridModel model(8);
        QVERIFY(!dialog.Edit(model, 1, true));
        QVERIFY(acted);
    }
};

QTEST_MAIN(SparseSizesITest)
#include "sparse_sizes_itest.moc"
