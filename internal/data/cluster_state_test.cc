/*
 * Tests ClusterState against a real temporary directory, with a file system that fails chosen
 * calls where an I/O error is needed. A restart is played by calling Load again on the same
 * directory, so what the second object answers can have come only from the files. The tests
 * compare three views of one state: the answers of Get and List, the names in the directory and
 * the warnings logged. The last test runs readers beside a saving thread.
 */
#include "internal/data/cluster_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipvs/v1/ipvs.pb.h"
#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::data {
namespace {

using fsys::testing::ListDir;
using fsys::testing::ReadFile;
using fsys::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A definition that sets every field, as validation leaves it.
biz::IpvsCluster Cluster(const std::string& vip) {
  biz::IpvsCluster c;
  c.VIP = vip;
  c.PeerVIP = "";
  c.Priority = "backup";
  // A colon marks the VIP as IPv6, and the node and the real servers then get IPv6 addresses as
  // well.
  c.NodeIP = vip.find(':') == std::string::npos ? "198.51.100.21" : "2001:db8::21";
  c.PeerIP = "198.51.100.22";
  c.LdirectordConfigDir = "/etc/ha.d/ldirectord.cf";
  const std::string real = vip.find(':') == std::string::npos ? "198.51.100.31" : "2001:db8::31";
  c.Services = {biz::VirtualService{80, "tcp", "wrr", {{real, 5, "masq"}, {real + "2", 1, "gate"}}},
                biz::VirtualService{53, "udp", "rr", {{real, 1, "ipip"}}}};
  return c;
}

// The record as its message's text, to compare records field by field.
std::string Shown(const biz::IpvsCluster& c) { return biz::ConvertToProtobuf(c)->DebugString(); }

std::vector<std::string> VIPs(
    const std::vector<std::shared_ptr<const biz::IpvsCluster>>& clusters) {
  std::vector<std::string> vips;
  for (const auto& c : clusters) vips.push_back(c->VIP);
  return vips;
}

// Each test has its own root_, and dir() names an entry below it that does not exist at first, so
// a test can let Load make it or put something else there. The loads and saves of a test share
// logger_, so what Warnings() returns adds up over all of them unless the test replaces the
// logger.
class ClusterStateTest : public ::testing::Test {
 protected:
  std::unique_ptr<ClusterState> Load(fsys::FileSystem& fs) {
    return ClusterState::Load(fs, dir(), log::Helper(logger_));
  }
  std::unique_ptr<ClusterState> Load() { return Load(fsys::OS()); }
  std::string dir() const { return root_.Join("state"); }
  std::string File(const std::string& name) const { return dir() + "/" + name; }
  // Returns the messages in the order logged. Other levels are left out, so a failure logged with
  // Errorf would not show here.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const testutil::Entry& e : logger_->Entries()) {
      if (e.level == log::Level::kWarn) out.push_back(e.msg);
    }
    return out;
  }

  fsys::testing::TempDir root_;
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
};

// The second and third cases spell one address in two ways and must give one name. The refused
// inputs include a path, a prefix length and a zone: a text must be an address and nothing more to
// get a name.
TEST_F(ClusterStateTest, FileNamesComeFromTheAddressAlone) {
  struct Case {
    std::string vip;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"192.0.2.10", "192.0.2.10.json"},
      {"2001:db8::10", "2001_db8__10.json"},
      {"2001:DB8:0:0::10", "2001_db8__10.json"},
      {"::ffff:192.0.2.1", "__ffff_192.0.2.1.json"},
      {"::", "__.json"},
      {"abc", std::nullopt},
      {"../192.0.2.10", std::nullopt},
      {"192.0.2.10/24", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ClusterState::FileName(c.vip), c.name) << c.vip;
}

TEST_F(ClusterStateTest, SavedDefinitionsAreAnsweredAlsoAfterARestart) {
  auto state = Load();
  EXPECT_THAT(ListDir(dir()), IsEmpty());  // made at start
  // Saved out of order and in mixed case, so that the order of List and the lookup by another
  // spelling are really put to the test.
  const std::vector<std::string> saved = {"2001:DB8::10", "192.0.2.10", "10.0.0.2", "192.0.2.9"};
  for (const std::string& vip : saved) {
    ASSERT_TRUE(state->Save(fsys::OS(), Cluster(vip), log::Helper(logger_))) << vip;
  }
  // The same VIP saved again replaces its file.
  biz::IpvsCluster changed = Cluster("192.0.2.10");
  changed.Priority = "master";
  ASSERT_TRUE(state->Save(fsys::OS(), changed, log::Helper(logger_)));
  // Five saves leave four files. As text "192.0.2.10.json" sorts before "192.0.2.9.json", because
  // '1' is less than '9'; List, expected below, has these two the other way round since it goes by
  // address.
  EXPECT_THAT(ListDir(dir()), ElementsAre("10.0.0.2.json", "192.0.2.10.json", "192.0.2.9.json",
                                          "2001_db8__10.json"));
  EXPECT_THAT(ReadFile(File("192.0.2.10.json")), ::testing::EndsWith("}\n"));

  auto restarted = Load();
  // The same expectations run against the object that did the saving and the one that read the
  // files, which shows that the trip through JSON loses nothing.
  for (ClusterState* s : {state.get(), restarted.get()}) {
    EXPECT_THAT(VIPs(s->List()),
                ElementsAre("10.0.0.2", "192.0.2.9", "192.0.2.10", "2001:DB8::10"));
    // This spelling was never saved. It finds the record by its address, and the record still
    // shows the VIP as it was saved, in capitals.
    auto got = s->Get("2001:db8:0::10");
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value()) << got->error().Text();
    // The three stars pass through the optional, the Result and the shared_ptr to the record
    // itself.
    EXPECT_EQ(Shown(***got), Shown(Cluster("2001:DB8::10")));
    got = s->Get("192.0.2.10");
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(Shown(***got), Shown(changed));
    // The last of these is the name of a file that exists, yet as an id it is no address and finds
    // nothing.
    for (const char* never : {"192.0.2.11", "abc", "", "192.0.2.10.json"}) {
      EXPECT_FALSE(s->Get(never).has_value()) << never;
    }
  }
  EXPECT_THAT(Warnings(), IsEmpty());
}

TEST_F(ClusterStateTest, BadFilesAreReportedByNameAndTheRestIsRead) {
  ASSERT_EQ(::mkdir(dir().c_str(), 0755), 0);
  auto good = Load();
  ASSERT_TRUE(good->Save(fsys::OS(), Cluster("192.0.2.10"), log::Helper(logger_)));
  // Three kinds of bad content: JSON that is cut short, a record that belongs to another VIP, and
  // a field of the wrong type.
  WriteFile(File("192.0.2.11.json"), "{\"vip\": ");
  WriteFile(File("192.0.2.12.json"), "{\"vip\":\"192.0.2.99\"}\n");
  WriteFile(File("192.0.2.13.json"), "{\"services\": 7}\n");
  // A directory and a named pipe whose names pass the name check, so they get as far as the read.
  // A plain blocking open of a pipe for reading waits for a writer, and none comes here, so a
  // reader that did so would hang the test.
  ASSERT_EQ(::mkdir(File("192.0.2.14.json").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(File("192.0.2.15.json").c_str(), 0644), 0);
  // Passed over: not a VIP, not the name Save gives, hidden, not ".json".
  WriteFile(File("notes.json"), "{}");
  WriteFile(File("2001_DB8__10.json"), "{}");
  WriteFile(File(".192.0.2.16.json.1.tmpab"), "{");
  WriteFile(File("192.0.2.17.json~"), "{");

  auto state = Load();
  struct Case {
    std::string vip;
    std::string why;  // after the file's path
  };
  const Case cases[] = {
      {"192.0.2.12", ": its VIP 192.0.2.99 is not 192.0.2.12"},
      {"192.0.2.14", ": is a directory"},
      {"192.0.2.15", ": is a named pipe"},
  };
  for (const Case& c : cases) {
    auto got = state->Get(c.vip);
    ASSERT_TRUE(got.has_value()) << c.vip;
    ASSERT_FALSE(got->has_value()) << c.vip;
    const std::string path = File(c.vip + ".json");
    // LoadFile finds the wrong VIP after a successful read, and its text starts with the path. The
    // other two fail while the file is being opened, and their text starts with "open ".
    const std::string shown = c.why.starts_with(": its") ? path + c.why : "open " + path + c.why;
    EXPECT_EQ(got->error().Text(), "读取集群状态失败: " + shown) << c.vip;
  }
  // Text that does not decode: the reader's own words, after the path.
  for (const char* vip : {"192.0.2.11", "192.0.2.13"}) {
    auto got = state->Get(vip);
    ASSERT_TRUE(got.has_value() && !got->has_value()) << vip;
    EXPECT_THAT(
        got->error().Text(),
        ::testing::StartsWith("读取集群状态失败: " + File(std::string(vip) + ".json") + ": "))
        << vip;
  }
  // Five VIPs have an entry that holds an error, and none of them appears in the list.
  EXPECT_THAT(VIPs(state->List()), ElementsAre("192.0.2.10"));
  std::vector<std::string> warned = Warnings();
  // Five failed reads and two ignored names make 7; the hidden file and the one ending in "~" add
  // nothing. The warnings follow the sorted names, so "192..." comes before "2001_DB8..." and
  // "notes.json" is last.
  ASSERT_EQ(warned.size(), 7u) << ::testing::PrintToString(warned);
  EXPECT_THAT(warned[0], ::testing::StartsWith("Failed to read IPVS cluster state: " +
                                               File("192.0.2.11.json") + ": "));
  EXPECT_EQ(warned[1], "Failed to read IPVS cluster state: " + File("192.0.2.12.json") +
                           ": its VIP 192.0.2.99 is not 192.0.2.12");
  EXPECT_THAT(warned[2], ::testing::StartsWith("Failed to read IPVS cluster state: " +
                                               File("192.0.2.13.json") + ": "));
  EXPECT_EQ(warned[3], "Failed to read IPVS cluster state: open " + File("192.0.2.14.json") +
                           ": is a directory");
  EXPECT_EQ(warned[4], "Failed to read IPVS cluster state: open " + File("192.0.2.15.json") +
                           ": is a named pipe");
  EXPECT_EQ(warned[5], "Ignoring " + File("2001_DB8__10.json") +
                           " in the IPVS cluster state directory: its name is not that of a VIP");
  EXPECT_EQ(warned[6], "Ignoring " + File("notes.json") +
                           " in the IPVS cluster state directory: its name is not that of a VIP");

  // A definition saved for such a VIP replaces the error.
  ASSERT_TRUE(state->Save(fsys::OS(), Cluster("192.0.2.11"), log::Helper(logger_)));
  auto got = state->Get("192.0.2.11");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_THAT(VIPs(state->List()), ElementsAre("192.0.2.10", "192.0.2.11"));
}

TEST_F(ClusterStateTest, UnreadableFileIsReportedAndGetAnswersWhy) {
  auto first = Load();
  // Saved through the real file system, so the file itself is sound and only the second load meets
  // the error.
  ASSERT_TRUE(first->Save(fsys::OS(), Cluster("192.0.2.10"), log::Helper(logger_)));
  fsys::testing::FaultyFileSystem fs;
  // Only reading fails: the directory can still be made and listed, so the failure belongs to one
  // VIP and not to the whole load.
  fs.FailOn("read", EIO);
  auto state = Load(fs);
  const std::string why = "read " + File("192.0.2.10.json") + ": input/output error";
  EXPECT_THAT(Warnings(), ElementsAre("Failed to read IPVS cluster state: " + why));
  auto got = state->Get("192.0.2.10");
  ASSERT_TRUE(got.has_value() && !got->has_value());
  EXPECT_EQ(got->error().Text(), "读取集群状态失败: " + why);
  EXPECT_THAT(state->List(), IsEmpty());
}

TEST_F(ClusterStateTest, UnusableDirectoryIsReportedAndSavesFail) {
  // An ordinary file stands where the directory should be. Load must still return a state, and
  // Save must fail at the same mkdir step while keeping the record in memory.
  WriteFile(dir(), "not a directory\n");
  auto state = Load();
  EXPECT_THAT(Warnings(), ElementsAre("Failed to make the IPVS cluster state directory: mkdir " +
                                      dir() + ": not a directory"));
  EXPECT_THAT(state->List(), IsEmpty());
  Result<void> saved = state->Save(fsys::OS(), Cluster("192.0.2.10"), log::Helper(logger_));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().Text(), "保存集群状态失败: mkdir " + dir() + ": not a directory");
  // What was applied is answered all the same until the process ends.
  auto got = state->Get("192.0.2.10");
  ASSERT_TRUE(got.has_value() && got->has_value());
}

// A save that fails leaves no older file behind: what is answered now is the definition
// applied, and after a restart nothing rather than the one before it.
TEST_F(ClusterStateTest, AFailedSaveRemovesTheOlderFile) {
  struct Case {
    std::string call;
    std::string why;  // after "保存集群状态失败: " and the call's name
  };
  // Both errors end with this text. For "write" it follows the call's name directly, while the
  // rename error mentions the temporary name, recognised by ".tmp", before it.
  const std::string failed = File("192.0.2.10.json") + ": input/output error";
  const Case cases[] = {{"write", " " + failed}, {"rename", ".tmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A new logger for each case, or the warning of the first case would be counted in the second.
    logger_ = std::make_shared<testutil::CaptureLogger>();
    fsys::testing::FaultyFileSystem fs;
    auto state = Load(fs);
    ASSERT_TRUE(state->Save(fs, Cluster("192.0.2.10"), log::Helper(logger_)));
    biz::IpvsCluster changed = Cluster("192.0.2.10");
    changed.Priority = "master";
    // Set after the first save has succeeded, so that there is an older file for the failing save
    // to remove.
    fs.FailOn(c.call, EIO);
    Result<void> saved = state->Save(fs, changed, log::Helper(logger_));
    ASSERT_FALSE(saved.has_value());
    EXPECT_THAT(saved.error().Text(), ::testing::StartsWith("保存集群状态失败: " + c.call));
    EXPECT_THAT(saved.error().Text(), ::testing::HasSubstr(c.why));
    EXPECT_THAT(saved.error().Text(), ::testing::EndsWith(failed));
    EXPECT_THAT(ListDir(dir()), IsEmpty());
    EXPECT_THAT(Warnings(),
                ElementsAre("Removed stale IPVS cluster state " + File("192.0.2.10.json") +
                            ": the definition applied could not be saved"));
    auto got = state->Get("192.0.2.10");
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(Shown(***got), Shown(changed));
    // Loads through the real file system, without the fault, so finding nothing means that the
    // file is gone and not that it could not be read.
    EXPECT_FALSE(Load()->Get("192.0.2.10").has_value());
  }
}

// What Save writes, Load reads back: a file at the bound is both written and read, and one
// over it is not written, the VIP's older file removed as for any failed save.
TEST_F(ClusterStateTest, NoFileIsSavedThatCannotBeReadBack) {
  ASSERT_TRUE(Load()->Save(fsys::OS(), Cluster("192.0.2.10"), log::Helper(logger_)));
  // The exact size of the file, final newline included, so the test does not depend on how long
  // the JSON form happens to be.
  const size_t bound = ReadFile(File("192.0.2.10.json")).size();
  auto state = ClusterState::Load(fsys::OS(), dir(), log::Helper(logger_), bound);
  ASSERT_TRUE(state->Get("192.0.2.10").has_value());
  // The same definition gives the same size, which equals the bound; Write refuses only what is
  // larger.
  ASSERT_TRUE(state->Save(fsys::OS(), Cluster("192.0.2.10"), log::Helper(logger_)));
  biz::IpvsCluster larger = Cluster("192.0.2.10");
  // One more real server makes the JSON longer than the bound while the definition stays well
  // formed.
  larger.Services[1].RealServers.push_back(larger.Services[1].RealServers[0]);
  Result<void> saved = state->Save(fsys::OS(), larger, log::Helper(logger_));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().Text(), "保存集群状态失败: write " + File("192.0.2.10.json") +
                                      ": larger than " + std::to_string(bound) + " bytes");
  EXPECT_THAT(ListDir(dir()), IsEmpty());
  auto got = state->Get("192.0.2.10");
  ASSERT_TRUE(got.has_value() && got->has_value());
  // The bound limits the file and not the memory: the larger record is answered until the process
  // ends.
  EXPECT_EQ(Shown(***got), Shown(larger));
  EXPECT_FALSE(ClusterState::Load(fsys::OS(), dir(), log::Helper(logger_), bound)
                   ->Get("192.0.2.10")
                   .has_value());
  EXPECT_THAT(Warnings(),
              ElementsAre("Removed stale IPVS cluster state " + File("192.0.2.10.json") +
                          ": the definition applied could not be saved"));
}

// Get and List hand out the record kept, not copies of it, and a save replaces it rather
// than changing it, so what was handed out before the save still reads as it did.
TEST_F(ClusterStateTest, RecordsAreSharedAndASaveReplacesThem) {
  auto state = Load();
  ASSERT_TRUE(state->Save(fsys::OS(), Cluster("192.0.2.10"), log::Helper(logger_)));
  auto before = state->Get("192.0.2.10");
  ASSERT_TRUE(before.has_value() && before->has_value());
  const std::vector<std::shared_ptr<const biz::IpvsCluster>> listed = state->List();
  ASSERT_EQ(listed.size(), 1u);
  // Compares addresses, not contents, so a copy with equal fields would fail here.
  EXPECT_EQ(listed[0].get(), (*before)->get());
  EXPECT_EQ(state->Get("192.0.2.10")->value().get(), (*before)->get());

  biz::IpvsCluster changed = Cluster("192.0.2.10");
  changed.Priority = "master";
  ASSERT_TRUE(state->Save(fsys::OS(), changed, log::Helper(logger_)));
  // The pointer obtained before the save keeps the old record alive, although the map has let go
  // of it.
  EXPECT_EQ(Shown(***before), Shown(Cluster("192.0.2.10")));
  EXPECT_EQ(Shown(*state->Get("192.0.2.10")->value()), Shown(changed));
}

// Get and List run on the servers' threads while a save replaces a record: each answer is a
// whole record, the one before the save or the one after.
TEST_F(ClusterStateTest, ReadersSeeWholeRecordsWhileSavesGoOn) {
  auto state = Load();
  biz::IpvsCluster before = Cluster("192.0.2.10");
  biz::IpvsCluster after = Cluster("192.0.2.10");
  after.Priority = "master";
  // The two definitions differ in two fields, so an answer that mixed them would match neither of
  // the accepted texts.
  after.Services.pop_back();
  ASSERT_TRUE(state->Save(fsys::OS(), before, log::Helper(logger_)));
  const std::set<std::string> whole = {Shown(before), Shown(after)};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // The readers only count; the main thread checks the total once they have all been joined.
  std::atomic<int> torn{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto got = state->Get("192.0.2.10");
        if (!got || !*got || !whole.contains(Shown(***got))) ++torn;
        for (const auto& c : state->List()) {
          if (!whole.contains(Shown(*c))) ++torn;
        }
      }
    });
  }
  // Even rounds save `after` and odd ones `before`. The state starts with `before`, so each of the
  // 50 saves really changes the record.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(state->Save(fsys::OS(), i % 2 == 0 ? after : before, log::Helper(logger_)));
  }
  // Must come before the joins, since the readers loop until they see it.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace ravelin::data
