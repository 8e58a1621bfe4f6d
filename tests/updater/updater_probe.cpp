// The updater's core as a process of its own, so that a test can measure it from outside:
//
//   updater_probe CONF EXEDIR [console|service|both]
//
// checks the versions and, when a program is named and offered, downloads it; prints the last
// status line and exits 0 (2 on a wrong command line or a start-up failure).
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "updater/updater.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s CONF EXEDIR [console|service|both]\n", argv[0]);
        return 2;
    }
    const char* which = argc == 4 ? argv[3] : "";
    const bool console = !std::strcmp(which, "console") || !std::strcmp(which, "both");
    const bool service = !std::strcmp(which, "service") || !std::strcmp(which, "both");
    const QString conf = QString::fromLocal8Bit(argv[1]);

    std::unique_ptr<updater::Updater> core;
    try {
        core = std::make_unique<updater::Updater>(
            updater::ReadStartupConfig(conf, QString::fromLocal8Bit(argv[2])), conf);
    } catch (const updater::StartupError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    auto finish = [](const QString& status) {
        std::printf("%s\n", status.toUtf8().constData());
        QCoreApplication::exit(0);
    };
    QObject::connect(core.get(), &updater::Updater::checkFinished,
                     [&](const updater::CheckResult& result) {
                         if (result.kind != updater::CheckResult::Kind::Offer ||
                             !core->StartDownload(console, service))
                             finish(result.status);
                     });
    QObject::connect(core.get(), &updater::Updater::downloadFinished,
                     [&](const updater::DownloadResult& result) { finish(result.status); });
    QTimer::singleShot(0, core.get(), [&] { core->StartCheck({}); });
    return app.exec();
}
