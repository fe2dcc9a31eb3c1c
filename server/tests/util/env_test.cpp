/*
 * Checks loading of a .env file into the process environment and reading variables back from it.
 * The tests write real files in a temporary directory, run load_dotenv from a chosen starting
 * directory, then look at the returned path and at env_var. The environment is shared by the whole
 * process, so variables set by one test would be seen by the next unless they are unset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "util/env.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using namespace korvel::util;

namespace {
struct Dir {
    fs::path path;
    Dir() {
        char t[] = "/tmp/korvel_env_XXXXXX";
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array.
        path = ::mkdtemp(t);
    }
    ~Dir() { fs::remove_all(path); }
};
}  // namespace

TEST(DotEnv, FoundInAParentEnvironmentWinsAndABadLineStopsLoading) {
    Dir d;
    fs::create_directories(d.path / "a" / "b");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_dotenv reads it.
    std::ofstream(d.path / ".env") << "# comment\n"
                                      "\n"
                                      "KT_PLAIN=one two  # trailing note\n"
                                      "export KT_EXPORTED=yes\n"
                                      "KT_SINGLE='a # b'\n"
                                      "KT_DOUBLE=\"line\\nnext\"\n"
                                      "KT_EMPTY=\n"
                                      "KT_SET=from-file\n"
                                      "this line does not parse\n"
                                      "KT_AFTER=never\n";
    ::setenv("KT_SET", "from-env", 1);
    auto found = load_dotenv(d.path / "a" / "b");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, d.path / ".env");
    EXPECT_EQ(env_var("KT_PLAIN"), "one two");
    EXPECT_EQ(env_var("KT_EXPORTED"), "yes");
    EXPECT_EQ(env_var("KT_SINGLE"), "a # b");
    EXPECT_EQ(env_var("KT_DOUBLE"), "line\nnext");
    EXPECT_EQ(env_var("KT_EMPTY"), "");
    EXPECT_EQ(env_var("KT_SET"), "from-env");
    // The unparsable line ends loading, so this later entry is missing while the entries above it
    // stay set.
    EXPECT_FALSE(env_var("KT_AFTER"));
    for (const char* k : {"KT_PLAIN", "KT_EXPORTED", "KT_SINGLE", "KT_DOUBLE", "KT_EMPTY", "KT_SET"})
        ::unsetenv(k);
}

TEST(DotEnv, MissingFileChangesNothing) {
    Dir d;
    // /tmp has no .env above the directory in a clean test environment; only the result of
    // the search under our own tree matters.
    fs::create_directories(d.path / "x");
    std::ofstream(d.path / "x" / ".env") << "KT_NESTED=1\n";
    auto found = load_dotenv(d.path);
    if (found) {
        EXPECT_NE(*found, d.path / "x" / ".env");  // children are never searched
    }
    EXPECT_FALSE(env_var("KT_NESTED"));
}

TEST(Env, InvalidUtf8CountsAsAbsent) {
    ::setenv("KT_BAD", "\xff\xfe", 1);
    // env_var refuses bytes that are not UTF-8, whereas env_raw still reports the variable as
    // present.
    EXPECT_FALSE(env_var("KT_BAD"));
    EXPECT_TRUE(env_raw("KT_BAD"));
    ::unsetenv("KT_BAD");
    EXPECT_TRUE(valid_utf8("Yönetici"));
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));        // overlong
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));    // surrogate
}
