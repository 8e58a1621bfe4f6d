// Starts the tests under nss_wrapper, so that they see only the accounts of this folder's
// passwd, group and shadow files and a fixed host name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("NSS_WRAPPER_PASSWD") == nullptr) {
        setenv("LD_PRELOAD", NSS_WRAPPER_LIB, 1);
        setenv("NSS_WRAPPER_PASSWD", NSS_DIR "/passwd", 1);
        setenv("NSS_WRAPPER_GROUP", NSS_DIR "/group", 1);
        setenv("NSS_WRAPPER_SHADOW", NSS_DIR "/shadow", 1);
        setenv("NSS_WRAPPER_HOSTNAME", "tvxthost.example.test", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
