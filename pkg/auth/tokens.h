#pragma once
// The accepted tokens of a running agent: the token file as read at start, read again each
// time it changes, so that tokens rotate without a restart.

#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "pkg/auth/file_watch.h"
#include "pkg/auth/token_set.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace ravelin::auth {

class Tokens {
 public:
  // Reads the file at `path` (ReadTokenFile: its refusals fail the call) and starts
  // watching it. A change that reads well replaces the tokens and logs at info how many
  // there are now; one that does not (the file removed, made readable by others, holding no
  // token) logs at error why and keeps the tokens read before. No line holds a token.
  // `logger` null: the process-wide logger.
  static Result<std::unique_ptr<Tokens>> Open(const std::string& path,
                                              std::shared_ptr<log::Logger> logger = nullptr);
  // Stops watching.
  ~Tokens();
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;

  // The tokens of the moment; a caller keeps the set it took for as long as it holds it.
  std::shared_ptr<const TokenSet> Current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  Tokens(std::string path, std::shared_ptr<const TokenSet> first, std::unique_ptr<FileWatch> watch,
         std::shared_ptr<log::Logger> logger);
  void Watch();
  void ReadAgain();

  const std::string path_;
  // A lock rather than std::atomic<std::shared_ptr>: libstdc++ 12 guards that one with a lock
  // bit of its own, which ThreadSanitizer cannot see, and an uncontended lock costs as little.
  mutable std::mutex mu_;
  std::shared_ptr<const TokenSet> current_;
  std::unique_ptr<FileWatch> watch_;
  log::Helper log_;
  std::thread watching_;
};

}  // namespace ravelin::auth
