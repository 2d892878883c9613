#include "pkg/config/config.h"

#include <chrono>

#include "pkg/config/scan.h"
#include "pkg/config/tree.h"
#include "pkg/log/log.h"

namespace ravelin::config {
namespace {

// How long the watch loop rests after an error before it logs it and waits again.
constexpr auto kRetryPause = std::chrono::seconds(1);

log::Helper Log() { return log::Helper(log::Global()); }

}  // namespace

Config::Config(std::vector<std::unique_ptr<Source>> sources, Decoder decoder)
    : sources_(std::move(sources)),
      decoder_(std::move(decoder)),
      closing_(WithCancel(Context::Background())) {}

Config::~Config() { (void)Close(); }

Result<void> Config::Load() {
  for (const auto& source : sources_) {
    auto items = source->Load();
    if (!items) return Fail(items.error());
    for (const KeyValue& item : *items) {
      Log().Debugf("config loaded: {} format: {}", item.key, item.format);
    }
    if (auto r = Merge(*items); !r) {
      Log().Errorf("failed to merge config source: {}", r.error().Text());
      return r;
    }
    auto watcher = source->Watch();
    if (!watcher) {
      Log().Errorf("failed to watch config source: {}", watcher.error().Text());
      return Fail(watcher.error());
    }
    watchers_.push_back(std::move(*watcher));
    loops_.emplace_back([this, w = watchers_.back().get()] { WatchLoop(w); });
  }
  ResolveTree();
  return {};
}

Result<void> Config::Scan(google::protobuf::Message* msg) const {
  encoding::Map tree;
  {
    std::lock_guard lock(mu_);
    tree = tree_;
  }
  return ScanTree(tree, msg);
}

std::optional<encoding::Value> Config::Value(std::string_view path) const {
  std::lock_guard lock(mu_);
  return Lookup(tree_, path);
}

Result<void> Config::Close() {
  closing_.second();
  std::optional<Error> first;
  for (const auto& watcher : watchers_) {
    if (auto r = watcher->Stop(); !r && !first) first = r.error();
  }
  for (std::thread& loop : loops_) loop.join();
  loops_.clear();
  watchers_.clear();
  if (first) return Fail(*first);
  return {};
}

Result<void> Config::Merge(const std::vector<KeyValue>& items) {
  encoding::Map merged;
  {
    std::lock_guard lock(mu_);
    merged = tree_;
  }
  for (const KeyValue& item : items) {
    encoding::Map next;
    if (auto r = decoder_(item, &next); !r) {
      Log().Errorf("Failed to config decode error: {} key: {} value: {}", r.error().Text(),
                   item.key, item.value);
      return r;
    }
    config::Merge(&merged, next);
  }
  std::lock_guard lock(mu_);
  tree_ = std::move(merged);
  return {};
}

void Config::ResolveTree() {
  std::lock_guard lock(mu_);
  Resolve(&tree_);
}

void Config::WatchLoop(Watcher* watcher) {
  while (true) {
    auto items = watcher->Next();
    if (!items) {
      if (items.error().Is(ErrCanceled())) {
        Log().Infof("watcher's ctx cancel : {}", items.error().Text());
        return;
      }
      closing_.first.WaitUntil(Clock::now() + kRetryPause);
      Log().Errorf("failed to watch next config: {}", items.error().Text());
      continue;
    }
    if (auto r = Merge(*items); !r) {
      Log().Errorf("failed to merge next config: {}", r.error().Text());
      continue;
    }
    ResolveTree();
  }
}

}  // namespace ravelin::config
