/*
 * Builds one tree from several sources and keeps it current. Load takes the sources in order,
 * decodes each batch outside the lock, merges it under `mu_` and starts a thread for the source's
 * WatchLoop, which sends later batches through the same Decode and Layer. Readers take `mu_` as
 * well, so they see a batch whole or not at all. The threads use the object through `this`, so the
 * destructor calls Close, which joins them.
 */
#include "pkg/config/config.h"

#include "pkg/config/scan.h"
#include "pkg/config/tree.h"
#include "pkg/log/log.h"

namespace ravelin::config {
namespace {

log::Helper Log() { return log::Helper(log::Global()); }

}  // namespace

Config::Config(std::vector<std::unique_ptr<Source>> sources, Decoder decoder,
               Clock::duration retry_pause)
    : sources_(std::move(sources)),
      decoder_(std::move(decoder)),
      retry_pause_(retry_pause),
      closing_(WithCancel(Context::Background())) {}

Config::~Config() { (void)Close(); }

Result<void> Config::Load() {
  for (const auto& source : sources_) {
    auto items = source->Load();
    if (!items) return Fail(items.error());
    for (const KeyValue& item : *items) {
      Log().Debugf("config loaded: {} format: {}", item.key, item.format);
    }
    auto layers = Decode(*items);
    if (!layers) {
      Log().Errorf("failed to merge config source: {}", layers.error().Text());
      return Fail(layers.error());
    }
    // Not resolved yet, since a reference may name a key that a later source brings.
    Layer(*layers, false);
    auto watcher = source->Watch();
    if (!watcher) {
      Log().Errorf("failed to watch config source: {}", watcher.error().Text());
      return Fail(watcher.error());
    }
    // The loop gets the pointer to the heap object, which stays valid when the vector grows.
    watchers_.push_back(std::move(*watcher));
    loops_.emplace_back([this, w = watchers_.back().get()] { WatchLoop(w); });
  }
  std::lock_guard lock(mu_);
  Resolve(&tree_);
  return {};
}

Result<void> Config::Scan(google::protobuf::Message* msg) const {
  encoding::Map tree;
  {
    std::lock_guard lock(mu_);
    // Only the copy needs the lock; ScanTree then runs without holding up the watch loops.
    tree = tree_;
  }
  return ScanTree(tree, msg);
}

std::optional<encoding::Value> Config::Value(std::string_view path) const {
  std::lock_guard lock(mu_);
  return Lookup(tree_, path);
}

Result<void> Config::Close() {
  // Cancelling first cuts short a loop's rest after an error, so the joins need not wait for it.
  closing_.second();
  std::optional<Error> first;
  for (const auto& watcher : watchers_) {
    if (auto r = watcher->Stop(); !r && !first) first = r.error();
  }
  // The loops hold raw watcher pointers, so they must end before `watchers_` is cleared. Emptying
  // both lists lets Close run again from the destructor.
  for (std::thread& loop : loops_) loop.join();
  loops_.clear();
  watchers_.clear();
  if (first) return Fail(*first);
  return {};
}

Result<std::vector<encoding::Map>> Config::Decode(const std::vector<KeyValue>& items) const {
  std::vector<encoding::Map> layers(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto r = decoder_(items[i], &layers[i]); !r) {
      Log().Errorf("Failed to config decode error: {} key: {} value: {}", r.error().Text(),
                   items[i].key, items[i].value);
      return Fail(r.error());
    }
  }
  return layers;
}

void Config::Layer(const std::vector<encoding::Map>& layers, bool resolve) {
  std::lock_guard lock(mu_);
  for (const encoding::Map& layer : layers) config::Merge(&tree_, layer);
  if (resolve) Resolve(&tree_);
}

void Config::WatchLoop(Watcher* watcher) {
  while (true) {
    auto items = watcher->Next();
    if (!items) {
      if (items.error().Is(ErrCanceled())) {
        Log().Infof("watcher's ctx cancel : {}", items.error().Text());
        return;
      }
      closing_.first.WaitUntil(Clock::now() + retry_pause_);
      Log().Errorf("failed to watch next config: {}", items.error().Text());
      continue;
    }
    auto layers = Decode(*items);
    if (!layers) {
      Log().Errorf("failed to merge next config: {}", layers.error().Text());
      continue;
    }
    Layer(*layers, true);
  }
}

}  // namespace ravelin::config
