// The updater on an installation folder that fills up: a small tmpfs mounted as that folder.
// Needs root; runs alone (it mounts a file system).
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QScopeGuard>
#include <QtTest>

#include "update_site.h"
#include "updater/texts.h"
#include "updater/updater.h"

namespace {

qint64 FreeBytes(const QString& folder) {
    struct statvfs disk {};
    ::statvfs(folder.toLocal8Bit().constData(), &disk);
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

}  // namespace

class FullDiskTest : public QObject {
    Q_OBJECT

  private slots:
    // Whether the size is published or not, the download stops before the disk is full, with
    // the reason in the status line; the old programs run on and the space comes back.
    void diskFills_data() {
        QTest::addColumn<std::string>("size1");
        QTest::newRow("no published size") << std::string();
        QTest::newRow("published size larger than the free space") << std::string("41943040");
    }
    void diskFills() {
        QFETCH(std::string, size1);
        if (geteuid() != 0) QSKIP("mounting a file system needs root");
        UpdateSite site;
        Installation inst;
        const std::string folder = inst.ExeDir().toStdString();
        QVERIFY(::mount("tvxu", folder.c_str(), "tmpfs", 0, "size=24m,mode=0755") == 0);
        auto unmount = qScopeGuard([&] { ::umount2(folder.c_str(), MNT_DETACH); });

        inst.Write("Tarvix", "old console", 0755);
        inst.Write("TarvoService", "old service", 0755);
        const std::string now = Versions("3.51", "3.51", "11", "11", "old");
        inst.Write("now.txt", now, 0644);
        site.Publish("latest.txt", Versions("3.60", "3.51", size1, "11"));
        site.Publish("Tarvix.exe", std::string(65536, 'C'));
        site.Start({"--endless", "/Tarvix/Tarvix.exe"});
        inst.SetConf(updater::kSiteSetting, site.Url().toStdString());

        Session s(inst);
        QCOMPARE(s.Check().kind, updater::CheckResult::Kind::Offer);
        const qint64 before = FreeBytes(inst.ExeDir());
        const updater::DownloadResult r = s.Download(true, false);
        QCOMPARE(r.kind, updater::DownloadResult::Kind::Failed);
        QCOMPARE(r.status, QString::fromUtf8("エラーが発生しました。  ") + inst.ExeDir() +
                               ": No space left on device (16 MiB are kept free)");
        QVERIFY(FreeBytes(inst.ExeDir()) >= updater::kFreeSpaceReserve);

        QCOMPARE(inst.Read("Tarvix"), std::string("old console"));
        QCOMPARE(inst.Read("TarvoService"), std::string("old service"));
        QCOMPARE(inst.Read("now.txt"), now);
        QCOMPARE(inst.Names(), QStringList({"Tarvix", "TarvoService", "latest.txt", "now.txt"}));
        QCOMPARE(OpenFilesIn(inst.ExeDir()), QStringList());
        QCOMPARE(FreeBytes(inst.ExeDir()), before);  // the partial download's space is back
    }
};

QTEST_GUILESS_MAIN(FullDiskTest)
#include "full_disk_itest.moc"
