// Mardle: exports, imports and reports the user table of one quota service, for scripts.
#include <QCoreApplication>
#include <QString>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "utility/quota_utility.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tarvomax Mardle");

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    utility::RunOptions options;
    options.exe_folder = QCoreApplication::applicationDirPath().toStdString() + "/";
    // Test-only: a shorter wait for the service's replies.
    if (const char* wait = std::getenv("TARVIX_TEST_WAIT_MS"); wait && *wait) {
        int ms = 0;
        const auto [end, ec] = std::from_chars(wait, wait + std::strlen(wait), ms);
        if (ec == std::errc() && *end == '\0' && ms > 0)
            options.wait = std::chrono::milliseconds(ms);
    }
    utility::QuotaUtility run(std::cout, options);
    return run.Run(args);
}
