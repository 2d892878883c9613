/*
 * Tests Config on real files in a temporary directory and on in-memory sources, with a small line
 * decoder supplied by the tests. The fixture swaps the process-wide logger for a capturing one, so
 * log lines are compared as well as values. Updates land on the loader's own threads, so checks on
 * them poll with Eventually instead of looking once. The parameterised tests at the end run each
 * watch case twice, for a watched directory and for a single watched file.
 */
#include "pkg/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>

#include "pkg/config/file_source.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"

namespace ravelin::config {
namespace {

using encoding::Map;
using fsys::testing::TempDir;
using testutil::Eventually;

// One captured log line: its level and message.
struct Line {
  log::Level level;
  std::string msg;
  // Lets std::find and EXPECT_EQ compare whole lines.
  friend bool operator==(const Line&, const Line&) = default;
};

// Reads "dotted.path=value" lines into nested maps; the format "broken" does not decode.
Result<void> FakeDecoder(const KeyValue& kv, Map* tree) {
  if (kv.format == "broken") return Fail("cannot decode " + kv.key);
  std::istringstream in(kv.value);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    // A line without "=" is passed over, so an empty file decodes to an empty tree and not to an
    // error.
    if (eq == std::string::npos) continue;
    Map* cursor = tree;
    std::string path = line.substr(0, eq);
    // Each round takes one segment off the front and steps into its map. For "server.http.addr"
    // the first dot is at 6, which enters "server" and leaves "http.addr"; the next is at 4, which
    // enters "http" and leaves "addr" as the leaf's key.
    for (size_t dot; (dot = path.find('.')) != std::string::npos; path.erase(0, dot + 1)) {
      auto& next = (*cursor)[path.substr(0, dot)];
      // Covers a new entry and a plain value in the way alike: "a=1" followed by "a.b=2" leaves
      // `a` as a map that holds only `b`.
      if (!next.is<Map>()) next = encoding::Value(Map{});
      cursor = &next.as<Map>();
    }
    (*cursor)[path] = encoding::Value(line.substr(eq + 1));
  }
  return {};
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = log::Global();
    log::SetGlobal(logger_);
  }
  // Loaders are locals of the test bodies, so their threads have been joined before the old logger
  // comes back.
  void TearDown() override { log::SetGlobal(previous_); }

  std::unique_ptr<Config> NewLoader(const std::string& path) {
    std::vector<std::unique_ptr<Source>> sources;
    sources.push_back(NewFileSource(path));
    // A short retry pause keeps the removal tests from resting a second per error.
    return std::make_unique<Config>(std::move(sources), FakeDecoder, std::chrono::milliseconds(10));
  }

  static std::string Text(const std::optional<encoding::Value>& v) {
    return v && v->is<std::string>() ? v->as<std::string>() : "<none>";
  }

  std::vector<Line> Lines() const {
    std::vector<Line> out;
    for (const testutil::Entry& e : logger_->Entries()) out.push_back({e.level, e.msg});
    return out;
  }

  // The comparison is strict: kDebug as the limit leaves out the "config loaded" lines and keeps
  // the rest.
  std::vector<Line> LinesAbove(log::Level level) const {
    std::vector<Line> out;
    for (const Line& l : Lines()) {
      if (l.level > level) out.push_back(l);
    }
    return out;
  }

  // Waits until `want` has been logged.
  bool Logged(const Line& want) const {
    return Eventually([&] {
      auto lines = Lines();
      return std::find(lines.begin(), lines.end(), want) != lines.end();
    });
  }

  void Write(const std::string& name, const std::string& content) const {
    fsys::testing::WriteFile(dir_.Join(name), content);
  }

  std::shared_ptr<log::Logger> previous_;
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  TempDir dir_;
};

TEST_F(ConfigTest, LoadLayersFilesInNameOrderAndResolves) {
  Write("a.conf", "server.http.addr=a:1\nserver.http.network=tcp\n");
  // The reference points into the other file, so it resolves only after both are merged: "tcp"
  // followed by the literal "4" gives "tcp4". The address is set in both files, and b.conf wins
  // because it is layered later.
  Write("b.conf", "server.http.addr=b:2\nserver.grpc.addr=${server.http.network}4\n");
  auto loader = NewLoader(dir_.path());
  ASSERT_TRUE(loader->Load().has_value());
  EXPECT_EQ(Text(loader->Value("server.http.addr")), "b:2");
  EXPECT_EQ(Text(loader->Value("server.http.network")), "tcp");
  EXPECT_EQ(Text(loader->Value("server.grpc.addr")), "tcp4");
  const std::vector<Line> want = {{log::Level::kDebug, "config loaded: a.conf format: conf"},
                                  {log::Level::kDebug, "config loaded: b.conf format: conf"}};
  EXPECT_EQ(Lines(), want);
}

TEST_F(ConfigTest, DecodeFailureFailsTheLoadAndKeepsTheTree) {
  Write("a.conf", "x=1\n");
  Write("b.broken", "what\never");
  auto loader = NewLoader(dir_.path());
  auto r = loader->Load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "cannot decode b.broken");
  // a.conf decoded without trouble, yet its value is absent, because a batch is merged only after
  // all of its items have decoded.
  EXPECT_EQ(loader->Value("x"), std::nullopt);
  const std::vector<Line> want = {
      {log::Level::kError,
       "Failed to config decode error: cannot decode b.broken key: b.broken value: what\never"},
      {log::Level::kError, "failed to merge config source: cannot decode b.broken"}};
  EXPECT_EQ(LinesAbove(log::Level::kDebug), want);
}

TEST_F(ConfigTest, MissingPathFailsWithoutALogLine) {
  auto loader = NewLoader(dir_.Join("nothing"));
  auto r = loader->Load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "stat " + dir_.Join("nothing") + ": no such file or directory");
  // An error from the source's own Load is returned without being logged, unlike a decode or watch
  // failure.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ConfigTest, CloseEndsTheWatchLoop) {
  Write("a.conf", "x=1\n");
  auto loader = NewLoader(dir_.path());
  ASSERT_TRUE(loader->Load().has_value());
  ASSERT_TRUE(loader->Close().has_value());
  // Close joins the loop, so its last line has been captured by now and no polling is needed.
  const std::vector<Line> want = {{log::Level::kInfo, "watcher's ctx cancel : context canceled"}};
  EXPECT_EQ(LinesAbove(log::Level::kDebug), want);
}

TEST_F(ConfigTest, WatchedChangeThatDoesNotDecodeIsLogged) {
  Write("a.conf", "x=1\n");
  auto loader = NewLoader(dir_.path());
  ASSERT_TRUE(loader->Load().has_value());
  Write("b.broken", "x=2\n");
  EXPECT_TRUE(Logged({log::Level::kError, "failed to merge next config: cannot decode b.broken"}));
  // The watcher may first have read the file while it was being written, still empty; the
  // write's change brings the whole value.
  EXPECT_TRUE(Logged({log::Level::kError,
                      "Failed to config decode error: cannot decode b.broken key: b.broken value: "
                      "x=2\n"}));
  // The failed batch never reached the tree, so the value from the first load stands.
  EXPECT_EQ(Text(loader->Value("x")), "1");
}

// A source whose watcher reports what the test pushes to it.
class PushedSource final : public Source {
 public:
  class PushedWatcher final : public Watcher {
   public:
    // The watcher works on the source's mutex, queue and flag through this pointer, so the source
    // must outlive it. Config clears its watchers in Close, before its sources are destroyed.
    explicit PushedWatcher(PushedSource* source) : source_(source) {}
    Result<std::vector<KeyValue>> Next() override {
      std::unique_lock lock(source_->mu_);
      source_->cv_.wait(lock, [&] { return source_->stopped_ || !source_->pushed_.empty(); });
      // Checked before the queue, so items still waiting when Stop comes are dropped.
      if (source_->stopped_) return Fail(ErrCanceled());
      // One item per call makes each push a batch of its own.
      std::vector<KeyValue> items = {source_->pushed_.front()};
      source_->pushed_.pop_front();
      return items;
    }
    Result<void> Stop() override {
      std::lock_guard lock(source_->mu_);
      source_->stopped_ = true;
      source_->cv_.notify_all();
      return {};
    }

   private:
    PushedSource* source_;
  };

  explicit PushedSource(KeyValue first) : first_(std::move(first)) {}
  Result<std::vector<KeyValue>> Load() override { return std::vector<KeyValue>{first_}; }
  Result<std::unique_ptr<Watcher>> Watch() override {
    // Watchers of one source would share its queue and its stop flag, which is not reset; a source
    // here serves a single watcher.
    return std::unique_ptr<Watcher>(std::make_unique<PushedWatcher>(this));
  }
  void Push(KeyValue item) {
    std::lock_guard lock(mu_);
    pushed_.push_back(std::move(item));
    cv_.notify_all();
  }

 private:
  KeyValue first_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<KeyValue> pushed_;
  bool stopped_ = false;
};

TEST_F(ConfigTest, OverlappingUpdatesOfTwoSourcesBothLand) {
  auto a = std::make_unique<PushedSource>(KeyValue{"a.conf", "a=1\n", "conf"});
  auto b = std::make_unique<PushedSource>(KeyValue{"b.conf", "b=1\n", "conf"});
  PushedSource* a_source = a.get();
  PushedSource* b_source = b.get();
  std::vector<std::unique_ptr<Source>> sources;
  sources.push_back(std::move(a));
  sources.push_back(std::move(b));
  // The decoder must exist before the Config that it looks into, so it captures this pointer by
  // reference and the address is filled in afterwards. Only a "slow" item makes it use the
  // pointer, and that is pushed after Load.
  Config* loader = nullptr;
  // The update of b comes and lands while the update of a is still decoding.
  auto decoder = [&loader, b_source](const KeyValue& kv, Map* tree) -> Result<void> {
    if (kv.format == "slow") {
      b_source->Push({"b.conf", "b=2\n", "conf"});
      // Runs on a's watch thread in the middle of a decode. Both the read here and b's merge need
      // the loader's lock, so this would not succeed if decoding held it.
      EXPECT_TRUE(Eventually([&] { return Text(loader->Value("b")) == "2"; }));
    }
    return FakeDecoder(kv, tree);
  };
  Config config(std::move(sources), decoder);
  loader = &config;
  ASSERT_TRUE(config.Load().has_value());
  a_source->Push({"a.slow", "a=2\n", "slow"});
  EXPECT_TRUE(Eventually([&] { return Text(config.Value("a")) == "2"; }));
  // Had a's update been built on a tree copied before its decode, writing it back would have
  // returned b to "1".
  EXPECT_EQ(Text(config.Value("b")), "2");
  ASSERT_TRUE(config.Close().has_value());
}

// The watcher, on a directory and on a single file.
class WatchTest : public ConfigTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter is true for the directory and false for the file itself.
  std::string WatchedPath() const { return GetParam() ? dir_.path() : dir_.Join("app.conf"); }

  bool Shows(Config& loader, const std::string& want) {
    return Eventually([&] { return Text(loader.Value("x")) == want; });
  }
};

TEST_P(WatchTest, RewriteInPlaceIsReadSilently) {
  Write("app.conf", "x=1\n");
  auto loader = NewLoader(WatchedPath());
  ASSERT_TRUE(loader->Load().has_value());
  Write("app.conf", "x=2\n");
  EXPECT_TRUE(Shows(*loader, "2"));
  Write("app.conf", "x=3\n");
  EXPECT_TRUE(Shows(*loader, "3"));
  EXPECT_TRUE(LinesAbove(log::Level::kDebug).empty());
}

TEST_P(WatchTest, ReplacementByRenameKeepsBeingWatched) {
  Write("app.conf", "x=1\n");
  auto loader = NewLoader(WatchedPath());
  ASSERT_TRUE(loader->Load().has_value());
  // Each rename puts a new file behind the name, while an inotify watch stays with the old one.
  // The second round therefore shows that watching carried on past the first replacement.
  for (const char* value : {"2", "3"}) {
    Write(".app.conf.tmp", std::string("x=") + value + "\n");
    ASSERT_EQ(std::rename(dir_.Join(".app.conf.tmp").c_str(), dir_.Join("app.conf").c_str()), 0);
    EXPECT_TRUE(Shows(*loader, value));
  }
  // A write in place, with no rename to announce it, shows that the file now behind the name is
  // followed as well.
  Write("app.conf", "x=4\n");
  EXPECT_TRUE(Shows(*loader, "4"));
}

TEST_P(WatchTest, RemovalIsLoggedAndTheFileIsPickedUpAgain) {
  Write("app.conf", "x=1\n");
  auto loader = NewLoader(WatchedPath());
  ASSERT_TRUE(loader->Load().has_value());
  ASSERT_EQ(std::remove(dir_.Join("app.conf").c_str()), 0);
  // The failing step differs. A watched directory is still there, so the error comes from opening
  // the entry; a watched file is itself the path, so its stat fails first.
  const std::string reason =
      GetParam() ? "open " + dir_.Join("app.conf") : "stat " + dir_.Join("app.conf");
  EXPECT_TRUE(Logged({log::Level::kError,
                      "failed to watch next config: " + reason + ": no such file or directory"}));
  EXPECT_EQ(Text(loader->Value("x")), "1");  // the tree keeps the removed file's values
  // When the file itself is watched, its return is noticed through the watch on the parent
  // directory.
  Write("app.conf", "x=5\n");
  EXPECT_TRUE(Shows(*loader, "5"));
}

INSTANTIATE_TEST_SUITE_P(DirectoryAndFile, WatchTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Directory" : "File"; });

}  // namespace
}  // namespace ravelin::config
