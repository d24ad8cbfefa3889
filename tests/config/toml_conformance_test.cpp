// Runs the TOML 1.0 conformance documents through the project-file decoder:
// every valid document is read, every invalid one refused.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/orvfile.h"

namespace fs = std::filesystem;

namespace {

// ORV_SHARED_DIR comes from the build; the suite is expected under conformance/toml-test inside
// it.
const fs::path kSuite = fs::path(ORV_SHARED_DIR) / "conformance" / "toml-test";

// Reads the suite's index and keeps paths that start with prefix and end in ".toml". A missing
// index yields an empty list, which runAll then fails on.
std::vector<std::string> listed(const std::string& prefix) {
  std::ifstream in(kSuite / "files-toml-1.0.0");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0 && line.size() > 5 && line.substr(line.size() - 5) == ".toml") out.push_back(line);
  }
  return out;
}

// Binary mode keeps CR bytes and invalid sequences exactly as the documents hold them.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing suite skips the test unless ORV_REQUIRE_CONFORMANCE is "1". Every file is tried and
// all disagreements are reported together, with the decoder's error attached to valid documents it
// refused.
void runAll(const std::string& prefix, bool wantValid) {
  if (!fs::exists(kSuite)) {
    // CI always has the suite beside the checkout; there a missing suite is a failure.
    const char* required = std::getenv("ORV_REQUIRE_CONFORMANCE");
    if (required && std::string(required) == "1") FAIL() << "no conformance suite at " << kSuite;
    GTEST_SKIP() << "no conformance suite at " << kSuite;
  }
  auto files = listed(prefix);
  ASSERT_FALSE(files.empty());
  std::vector<std::string> wrong;
  for (const auto& rel : files) {
    auto got = config::decode(slurp(kSuite / rel));
    bool ok = static_cast<bool>(got);
    if (ok != wantValid) {
      wrong.push_back(rel + (ok ? "" : "  (" + got.error().text() + ")"));
    }
  }
  std::string list;
  for (const auto& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << files.size() << " disagree:" << list;
}

TEST(TomlConformance, ValidDocumentsAreRead) { runAll("valid/", true); }
TEST(TomlConformance, InvalidDocumentsAreRefused) { runAll("invalid/", false); }

}  // namespace
