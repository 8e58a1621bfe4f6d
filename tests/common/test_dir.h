// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Owns one folder made by mkdtemp under the system temporary path and removes it on destruction;
// copying is deleted so that exactly one object ever removes a given folder.
class TestDir {
  public:
    TestDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvix-test-XXXXXX").string();
        // mkdtemp replaces the six X's in place and creates the folder, so `pattern` becomes the
        // real path; a test cannot go on without its folder, so a failure aborts the whole run.
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TestDir() {
        // Errors are swallowed so the destructor never throws, for instance when a test has
        // already removed part of the tree.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // A missing or unreadable file yields an empty string, since the stream then gives no
        // characters.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // A tree of folders and files under `root`: "a/b/" is a folder, "a/f=100" a file of 100 bytes.
    static void MakeTree(const std::filesystem::path& root, const std::vector<std::string>& items) {
        for (const std::string& item : items) {
            // Only the first '=' splits an item: "a/f=100" makes folder a and in it f of 100 'x'
            // bytes, while an item with no '=', such as "a/b/", makes folders only.
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos) {
                std::filesystem::create_directories(root / item);
                continue;
            }
            const std::filesystem::path file = root / item.substr(0, eq);
            std::filesystem::create_directories(file.parent_path());
            // std::stoul throws on a size that is not a number, such as the empty one in "a/f=".
            Write(file.string(), std::string(std::stoul(item.substr(eq + 1)), 'x'));
        }
    }

  private:
    std::filesystem::path path_;
};
