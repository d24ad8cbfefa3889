// The directory of cached copies on disk: modes, replacement, deletion, and
// no secret left anywhere in plain text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/store.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests drive a cache::Store rooted in a fresh temporary directory. They save, load and remove
// copies keyed by a scope and a token string, then check the files on disk directly. Each test
// gets its own fixture, so the directory starts empty every time. pathOf gives the exact file a
// scope's copy should occupy, which lets a test plant a link, swap files or write junk there
// before calling the store. The checks cover permission bits, replacement of an earlier copy,
// deletion of copies that cannot be read back, and the absence of names and values from file names
// and contents.
const cache::Scope kDev{"https://api.orv.dev:443", "prj_1", "development"};
// Differs from kDev only in the environment part, so a copy found under one and missing under the
// other shows that the whole scope selects the file.
const cache::Scope kProd{"https://api.orv.dev:443", "prj_1", "production"};

class StoreTest : public testing::Test {
 protected:
  // Only API_KEY varies between calls, so a load shows which save it came from by that one value.
  cache::Copy copy(std::string value) {
    return cache::Copy{{{"API_KEY", std::move(value)}, {"DB_PASSWORD", "hunter2-hunter2"}}, 1'765'000'000};
  }
  std::string pathOf(const cache::Scope& s) { return store_.dir() + "/" + cache::fileName(s).value(); }

  // Must stay declared before store_: members are built in declaration order, and store_'s
  // initializer calls tmp_.path, so swapping them would use tmp_ before it exists.
  support::TempDir tmp_;
  cache::Store store_{tmp_.path("cache/orv")};
};

TEST_F(StoreTest, SaveMakesOwnerOnlyDirectoryAndFileWhateverTheUmask) {
  // With a zero mask the process gets whatever mode it asks for, so the 0700 and 0600 checked
  // below can only come from the store itself; the old mask is put back before any ASSERT can end
  // the test early.
  const mode_t old = ::umask(0);
  auto st = store_.save(kDev, "t1", copy("v1"));
  ::umask(old);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(platform::permissionBits(store_.dir()), 0700);
  EXPECT_EQ(platform::permissionBits(pathOf(kDev)), 0600);
  // One entry means only the copy file is there; anything left behind by the save would raise the
  // count.
  EXPECT_EQ(tmp_.entries("cache/orv").size(), 1u);  // no temporary file left
}

TEST_F(StoreTest, LoadGivesTheLatestCopyAndNoneForOtherScopes) {
  ASSERT_TRUE(store_.save(kDev, "t1", copy("v1")));
  // The second save to the same scope and token must replace the first, so the load below sees
  // "v2".
  ASSERT_TRUE(store_.save(kDev, "t1", copy("v2")));
  auto found = store_.load(kDev, "t1");
  ASSERT_EQ(found.state, cache::Lookup::State::Found) << found.reason;
  EXPECT_EQ(found.copy.secrets.at("API_KEY"), "v2");
  EXPECT_EQ(store_.load(kProd, "t1").state, cache::Lookup::State::None);
  // A store whose directory was never created answers None, not an error.
  EXPECT_EQ(cache::Store(tmp_.path("nowhere")).load(kDev, "t1").state, cache::Lookup::State::None);
}

TEST_F(StoreTest, ReplacesALinkAtTheNameInsteadOfWritingThroughIt) {
  // The directory must exist before a link can be placed in it.
  ASSERT_TRUE(platform::makeDirs(store_.dir(), 0700));
  tmp_.write("elsewhere", "untouched");
  // The copy's name now points at a file outside the cache; the save must put a regular file there
  // and leave the target's text as it was.
  fs::create_symlink(tmp_.path("elsewhere"), pathOf(kDev));
  ASSERT_TRUE(store_.save(kDev, "t1", copy("v1")));
  EXPECT_EQ(tmp_.read("elsewhere"), "untouched");
  EXPECT_FALSE(fs::is_symlink(pathOf(kDev)));
  EXPECT_EQ(store_.load(kDev, "t1").state, cache::Lookup::State::Found);
}

TEST_F(StoreTest, UnreadableCopiesAreDeleted) {
  ASSERT_TRUE(store_.save(kDev, "t1", copy("v1")));
  ASSERT_TRUE(store_.save(kProd, "t1", copy("v1")));
  // Another token (a new login) cannot read it: it goes.
  auto other = store_.load(kDev, "t2");
  // Same scope, different token: the copy is reported Unreadable and its file is removed.
  EXPECT_EQ(other.state, cache::Lookup::State::Unreadable);
  EXPECT_EQ(other.reason, "fetched with another token");
  EXPECT_FALSE(fs::exists(pathOf(kDev)));
  // A swapped file: production's copy under development's name.
  fs::rename(pathOf(kProd), pathOf(kDev));
  // The file under development's name now holds production's copy, so loading it as development
  // must be refused even though the name matches.
  auto swapped = store_.load(kDev, "t1");
  EXPECT_EQ(swapped.state, cache::Lookup::State::Unreadable);
  EXPECT_EQ(swapped.reason, "changed or moved since it was written");
  EXPECT_FALSE(fs::exists(pathOf(kDev)));
  // Something that is not a copy at all.
  tmp_.write("cache/orv/" + cache::fileName(kDev).value(), "garbage");
  // Junk written straight to the copy's path, bypassing the store, is also deleted on load.
  EXPECT_EQ(store_.load(kDev, "t1").state, cache::Lookup::State::Unreadable);
  EXPECT_FALSE(fs::exists(pathOf(kDev)));
}

TEST_F(StoreTest, RemovesOneScopeOneTokensCopiesOrAll) {
  const cache::Scope other{"https://api.orv.dev:443", "prj_2", "development"};
  ASSERT_TRUE(store_.save(kDev, "t1", copy("v1")));
  ASSERT_TRUE(store_.save(kProd, "t1", copy("v1")));
  ASSERT_TRUE(store_.save(other, "t2", copy("v1")));
  tmp_.write("cache/orv/unrelated.txt", "kept");
  // Named like a leftover of an unfinished save for the other scope; removeAll below deletes it
  // too, since only unrelated.txt survives.
  tmp_.write("cache/orv/" + cache::fileName(other).value() + ".tmp123", "a save that did not finish");

  store_.remove(kProd);
  EXPECT_FALSE(fs::exists(pathOf(kProd)));
  EXPECT_TRUE(fs::exists(pathOf(kDev)));

  ASSERT_TRUE(store_.save(kProd, "t1", copy("v1")));
  // Deletes both copies saved with t1, development's and the re-saved production one, but not
  // other's, which was saved with t2.
  store_.removeSealedWith("t1");
  EXPECT_FALSE(fs::exists(pathOf(kDev)));
  EXPECT_FALSE(fs::exists(pathOf(kProd)));
  EXPECT_TRUE(fs::exists(pathOf(other)));

  ASSERT_TRUE(store_.removeAll());
  // A file the store does not take for its own is left alone.
  EXPECT_EQ(tmp_.entries("cache/orv"), std::vector<std::string>{"unrelated.txt"});
  // Removing everything from a directory that does not exist counts as success.
  EXPECT_TRUE(cache::Store(tmp_.path("nowhere")).removeAll());
}

TEST_F(StoreTest, NoNameOrValueInPlainTextAnywhereUnderTheDirectory) {
  ASSERT_TRUE(store_.save(kDev, "t1", copy("sk_live_4f9a8b7c6d5e")));
  ASSERT_TRUE(store_.save(kProd, "t1", copy("sk_live_4f9a8b7c6d5e")));
  // Starts from the cache parent, so the store directory's own name is checked along with every
  // path and file below it.
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path("cache"))) {
    const std::string where = e.path().string();
    // Includes the project and environment, so file names must not show the scope in readable form
    // either.
    for (const char* secret : {"API_KEY", "DB_PASSWORD", "sk_live_4f9a8b7c6d5e", "hunter2", "prj_1", "development"}) {
      EXPECT_EQ(where.find(secret), std::string::npos) << where;
      if (e.is_regular_file()) {
        EXPECT_EQ(support::TempDir::slurp(where).find(secret), std::string::npos) << where << ": " << secret;
      }
    }
  }
}

}  // namespace
