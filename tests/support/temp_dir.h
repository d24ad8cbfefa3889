// A throw-away directory removed with everything in it when the test ends,
// with small helpers to read and write files below it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <random>
#include <system_error>
#include <vector>

namespace support {

class TempDir {
 public:
  // Made under the system's directory for temporary files, with a name no
  // one else holds; a failure throws, which fails the test.
  TempDir() {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path dir = base / ("orv-test-" + std::to_string(pick() % 1000000000));
      std::error_code ec;
      if (fs::create_directory(dir, ec)) {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        root_ = fs::canonical(dir).string();
        return;
      }
      if (ec) throw std::runtime_error("cannot make " + dir.string() + ": " + ec.message());
    }
    throw std::runtime_error("cannot make a temporary directory under " + base.string());
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    // Directories a test left without write or search permission are opened
    // up again so that everything goes.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel = "") const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // Writes a file below the root, making its directories.
  void write(const std::string& rel, const std::string& data) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << data;
  }
  std::string read(const std::string& rel) const { return slurp(path(rel)); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(path(rel)); }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  // The names in a directory below the root, sorted.
  std::vector<std::string> entries(const std::string& rel = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path(rel))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string root_;
};

}  // namespace support
