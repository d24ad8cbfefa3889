#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command.h"
#include "cmd/commands.h"
#include "cmd/secrets/dotenv.h"
#include "platform/files.h"

namespace cmd::secrets {

namespace {

constexpr int kTempAttempts = 10000;

// The export written to a temporary file in the same directory as it arrives,
// then moved over .env: .env is either left as it was or holds the complete
// new text. The temporary file is made at the first piece (or at the end, for
// an empty export), so a failed request leaves no trace; any failure removes it.
class DotenvDownload final : public net::BodySink {
 public:
  explicit DotenvDownload(const errs::Result<std::string>& dir) : dir_(dir) {}

  bool write(std::string_view piece) override {
    if (!open()) return false;
    lines_.add(piece);
    if (auto st = tmp_->write(piece); !st) {
      failure_ = errs::Error::wrap("failed to write temp file: ", st.error());
      return false;
    }
    return true;
  }

  // Why the last write() refused its piece.
  const std::optional<errs::Error>& failure() const { return failure_; }

  // Puts the complete export in place of .env; the number of secret lines.
  errs::Result<size_t> commit() {
    if (!open()) return tl::unexpected(*failure_);
    // On stable storage before the rename, so that a crash right after it
    // cannot leave an empty or partial .env in place of the old one.
    if (auto st = tmp_->sync(); !st) return errs::fail(errs::Error::wrap("failed to write temp file: ", st.error()));
    if (auto st = tmp_->close(); !st) return tl::unexpected(st.error());
    if (auto st = tmp_->commitAs(".env"); !st) {
      return errs::fail(errs::Error::wrap("failed to rename temp file: ", st.error()));
    }
    return lines_.finish();
  }

 private:
  bool open() {
    if (tmp_) return true;
    if (failure_) return false;
    if (!dir_) {
      failure_ = errs::Error::wrap("failed to create temp file: ", dir_.error());
      return false;
    }
    auto made = platform::TempFile::create(*dir_, ".env.tmp", kTempAttempts);
    if (!made) {
      failure_ = errs::Error::wrap("failed to create temp file: ", made.error());
      return false;
    }
    tmp_ = std::move(*made);
    return true;
  }

  const errs::Result<std::string>& dir_;
  std::optional<platform::TempFile> tmp_;
  std::optional<errs::Error> failure_;
  SecretLineCounter lines_;
};

cli::Outcome runPull(Context& ctx, cli::Call& call) {
  auto p = openProject(ctx, projectOptions(call));
  if (!p) return std::move(p.error());

  DotenvDownload download(ctx.cwd);
  if (auto st = p->service->ExportSecrets(p->cfg.Project, p->env, "dotenv", download); !st) {
    if (download.failure()) return *download.failure();
    return serviceFailure(ctx, st.error(), p->cfg.APIURL);
  }
  auto count = download.commit();
  if (!count) return count.error();

  ctx.io.out << "Pulled " << *count << " secrets to .env\n";
  return cli::Success{};
}

}  // namespace

std::unique_ptr<cli::Command> newPullCmd(Context& ctx) {
  return std::make_unique<cli::Command>("pull", "Pull secrets and write them atomically to .env", "",
                                        [&ctx](cli::Call& call) { return runPull(ctx, call); });
}

}  // namespace cmd::secrets
