// One QApplication for the end-to-end tests, with preferences in a folder of their own so the
// user's (and the multimeter's stored null) neither leak in nor get overwritten.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string home = (std::filesystem::temp_directory_path() / "tavrel-e2e-XXXXXX").string();
    if (::mkdtemp(home.data())) {
        qputenv("HOME", home.c_str());
        qputenv("XDG_CONFIG_HOME", (home + "/config").c_str());
        qputenv("XDG_RUNTIME_DIR", home.c_str());
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavrel");
    QApplication::setApplicationName("Tavrel");
    ::testing::InitGoogleTest(&argc, argv);
    const int failures = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return failures;
}
