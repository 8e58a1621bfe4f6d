// Mardle: exports, imports and reports the user table of one quota service, for scripts.
#include <QCoreApplication>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/whole_number.h"
#include "utility/quota_utility.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tarvomax Mardle");

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    utility::RunOptions options;
    options.exe_folder = QCoreApplication::applicationDirPath().toStdString() + "/";
    // Test-only: a shorter wait for the service's replies.
    if (const char* wait = std::getenv("TARVIX_TEST_WAIT_MS")) {
        constexpr tarvix::WholeNumberPolicy kMilliseconds{.low = 1, .high = INT32_MAX};
        if (const auto ms = tarvix::ParseWholeNumber(wait, kMilliseconds))
            options.wait = std::chrono::milliseconds(*ms);
    }
    utility::QuotaUtility run(std::cout, std::cerr, options);
    return run.Run(args);
}
