// Unit tests of the platform layer: name parsing, joining, paths and the folder searches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/pal.h"

namespace fs = std::filesystem;

// An accepted name is the lowercase prefix followed by exactly two digit-only numbers with one dot
// between them. Each number must also fit an int: 2147483647 parses, 99999999999 is refused rather
// than wrapped.
TEST(NetcoreName, ParsesOnlyExactForms) {
    struct Case {
        const char* name;
        bool ok;
        int major, minor;
    } cases[] = {
        {"netcore8.0", true, 8, 0},   {"netcore10.12", true, 10, 12}, {"netcore8", false, 0, 0},
        {"netcore8.0.1", false, 0, 0}, {"netcore.0", false, 0, 0},     {"netcore8.x", false, 0, 0},
        {"netcore8.+1", false, 0, 0},  {"NetCore8.0", false, 0, 0},    {"netcore99999999999.0", false, 0, 0},
        {"netcore2147483647.0", true, 2147483647, 0}, {"netcore", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 means a parse that returned true without storing its numbers would fail
        // the checks below. What a refused name leaves in v is not checked.
        NetcoreVersion v(-1, -1);
        EXPECT_EQ(try_parse(c.name, v), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(v.major, c.major) << c.name;
            EXPECT_EQ(v.minor, c.minor) << c.name;
        }
    }
}

TEST(Strings, SplitDigitsAndSubstr) {
    std::pair<std::string, std::string> parts;
    EXPECT_TRUE(split("8.0", parts));
    EXPECT_EQ(parts.first, "8");
    EXPECT_EQ(parts.second, "0");
    // Exactly one separator is required, so no dot and two dots both fail.
    EXPECT_FALSE(split("8", parts));
    EXPECT_FALSE(split("8.0.1", parts));
    EXPECT_FALSE(is_digit_string(""));
    EXPECT_FALSE(is_digit_string("\xd9\xa3"));  // a non-ASCII digit is no digit
    EXPECT_EQ(substr_copy("netcore8.0", 7, std::string::npos), "8.0");
    EXPECT_EQ(substr_copy("abc", 1, 99), "bc");
    // A start past the end gives an empty string, where std::string::substr would throw
    // std::out_of_range.
    EXPECT_EQ(substr_copy("abc", 5, 1), "");
}

TEST(Join, PlainUniqueAndFullPath) {
    EXPECT_EQ(pal::join({"a", "b", "a"}, ':', false), "a:b:a");
    // The first occurrence keeps its place and later duplicates are dropped.
    EXPECT_EQ(pal::join_unique({"a", "b", "a"}, ':'), "a:b");
    EXPECT_EQ(pal::join({}, ':', false), "");
    // Only relative entries get the base put before them; absolute ones pass through unchanged.
    EXPECT_EQ(pal::join_to_full_path("/base", {"rel", "/abs"}, ':'), "/base/rel:/abs");
    EXPECT_EQ(pal::join_to_full_path("/base", {}, ':'), "");
}

TEST(Paths, DirectoryRelativeAndAppend) {
    EXPECT_EQ(pal::path_get_directory("/usr/bin/tool"), "/usr/bin");
    EXPECT_EQ(pal::path_get_directory("tool"), "");
    // A file directly under the root gives an empty directory, not "/", so the result is the same
    // as for a bare name.
    EXPECT_EQ(pal::path_get_directory("/tool"), "");
    EXPECT_TRUE(pal::path_is_relative(""));
    EXPECT_TRUE(pal::path_is_relative("a/b"));
    EXPECT_FALSE(pal::path_is_relative("/a"));
    std::string p;
    // Appending to an empty path adds no separator, which keeps a relative name from turning into
    // an absolute one.
    pal::path_append(p, "x");
    EXPECT_EQ(p, "x");
    pal::path_append(p, "y");
    EXPECT_EQ(p, "x/y");
    EXPECT_EQ(pal::build_path("a/", "b"), "a//b");  // the separator is added unconditionally
    EXPECT_FALSE(pal::get_entry_point_exe().empty());
}

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running at the same time out of each
        // other's folders.
        root = fs::temp_directory_path() / ("brimle-pal-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run skips TearDown, and a later process can get the same id, so leftovers are
        // cleared first.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void touch(const fs::path& p) {
        // std::ofstream does not create missing folders, so the parents must exist before the file
        // is opened.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    fs::path root;
};

TEST_F(Folders, RuntimeFolderIsHighestVersionHoldingTheLibrary) {
    // Expected winner is 7.1: it beats 6.0, while 8.0 lacks the library, 9.0 is not a folder and
    // 99999999999.0 does not fit an int.
    touch(root / "netcore6.0" / "lib.so");
    fs::create_directories(root / "netcore8.0");  // no library inside
    touch(root / "netcore7.1" / "lib.so");
    touch(root / "netcore9.0");                   // a plain file, skipped by type
    fs::create_directories(root / "netcore99999999999.0");
    std::string out = "untouched";
    ASSERT_TRUE(pal::get_major_netcore_path(root.string(), "lib.so", out));
    EXPECT_EQ(out, (root / "netcore7.1").string());
    ASSERT_TRUE(pal::get_major_netcore_path(root.string() + "/", "lib.so", out));
    EXPECT_EQ(out, (root / "netcore7.1").string());  // a single '/' before the subfolder
    // Reset so that the next check shows a failed search leaves the output alone.
    out = "untouched";
    EXPECT_FALSE(pal::get_major_netcore_path(root.string(), "other.so", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(pal::get_major_netcore_path((root / "missing").string(), "lib.so", out));
}

TEST_F(Folders, AssemblyFoldersReverseScanOrderWithSendarlowLast) {
    for (const char* name : {"a", "b", "sendarlow"}) fs::create_directories(root / name);
    std::vector<std::string> list;
    pal::get_app_folders(root.string(), false, list);
    // Fatal on purpose, since the checks below index into the list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.back(), (root / "sendarlow").string());
    // The two others come in the reverse of the scan order, each as a full path.
    std::vector<std::string> scan;
    // Directory order is unspecified, so the expected order is read from a scan of the same
    // unchanged folder instead of being assumed alphabetical.
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename() != "sendarlow") scan.push_back(e.path().string());
    EXPECT_EQ(list[0], scan[1]);
    EXPECT_EQ(list[1], scan[0]);

    // Only b gets a debug subfolder, so with the flag set a and sendarlow drop out and the
    // subfolder itself is listed.
    fs::create_directories(root / "b" / "debug");
    std::vector<std::string> debug_list;
    pal::get_app_folders(root.string(), true, debug_list);
    ASSERT_EQ(debug_list.size(), 1u);
    EXPECT_EQ(debug_list[0], (root / "b" / "debug").string());

    std::vector<std::string> untouched{"keep"};
    pal::get_app_folders((root / "missing").string(), false, untouched);
    EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}

TEST(Env, GetenvTreatsEmptyAsUnset) {
    // Unlike the runtime folder search, a false result here still overwrites the output: "old"
    // becomes empty.
    std::string out = "old";
    ::setenv("BRIMLE_PAL_TEST", "", 1);
    EXPECT_FALSE(pal::getenv("BRIMLE_PAL_TEST", out));
    EXPECT_EQ(out, "");
    ::setenv("BRIMLE_PAL_TEST", "12", 1);
    EXPECT_TRUE(pal::getenv("BRIMLE_PAL_TEST", out));
    EXPECT_EQ(pal::to_int(out), 12);
    // Text that is not a number gives 0, so callers cannot tell it from a real "0".
    EXPECT_EQ(pal::to_int("abc"), 0);
}
