#include "pkg/auth/tokens.h"

#include <chrono>
#include <utility>

#include "pkg/auth/token_file.h"

namespace ravelin::auth {
namespace {

// After a failure of the watch itself, before it is tried again: no loop of error lines.
constexpr std::chrono::seconds kWatchRetry{1};

}  // namespace

Result<std::unique_ptr<Tokens>> Tokens::Open(const std::string& path,
                                             std::shared_ptr<log::Logger> logger) {
  // Watched before the first read, so that a change between the two is not missed.
  auto watch = FileWatch::New(path);
  Result<TokenSet> first = ReadTokenFile(path);
  if (!first) return Fail(first.error());
  if (!watch) return Fail(watch.error());
  if (logger == nullptr) logger = log::Global();
  return std::unique_ptr<Tokens>(new Tokens(path,
                                            std::make_shared<const TokenSet>(std::move(*first)),
                                            std::move(*watch), std::move(logger)));
}

Tokens::Tokens(std::string path, std::shared_ptr<const TokenSet> first,
               std::unique_ptr<FileWatch> watch, std::shared_ptr<log::Logger> logger)
    : path_(std::move(path)),
      current_(std::move(first)),
      watch_(std::move(watch)),
      log_(std::move(logger)),
      watching_([this] { Watch(); }) {}

Tokens::~Tokens() {
  watch_->Stop();
  watching_.join();
}

void Tokens::Watch() {
  for (;;) {
    Result<bool> changed = watch_->Wait();
    if (!changed) {
      log_.Errorf("token file {}: {}; watching it again in {}s", path_, changed.error().Text(),
                  kWatchRetry.count());
      std::this_thread::sleep_for(kWatchRetry);
      continue;
    }
    if (!*changed) return;
    ReadAgain();
  }
}

void Tokens::ReadAgain() {
  Result<TokenSet> next = ReadTokenFile(path_);
  if (!next) {
    log_.Errorf("token file not read again, the {} tokens read before stay: {}",
                Current()->size(), next.error().Text());
    return;
  }
  const size_t n = next->size();
  auto fresh = std::make_shared<const TokenSet>(std::move(*next));
  {
    std::lock_guard lock(mu_);
    current_.swap(fresh);
  }  // the set replaced is freed outside the lock
  log_.Infof("token file {} read again: {} tokens", path_, n);
}

}  // namespace ravelin::auth
