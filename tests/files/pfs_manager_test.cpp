/*
 * Exercises TPFSManager, which hands out one shared plain file system per location and store mode
 * and builds it on the first request. The fixture wires the manager to a fault-injecting
 * environment and installs a container factory. That factory counts its calls, refuses the
 * password "wrong" and otherwise builds a FakeContainer that records the request it got. The
 * fixture also creates an empty container file on disk. The tests cover how spellings of a path
 * map to one store, nil results with their error messages, read-only downgrades, release and
 * creation of containers, the thread-owned nesting lock and the singleton's lifecycle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/orv_exception.h"
#include "engine/files/disk_plain_file_system.h"
#include "engine/files/memory_plain_file_system.h"
#include "engine/files/pfs_manager.h"
#include "engine/files/temporary_plain_file_system.h"
#include "platform/exception.h"
#include "tests/files/plain_fs_fault_env.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PlainFsFaultEnv;
using testing::TempDir;
using ::testing::ThrowsMessage;

// Stands in for the container kind: remembers what it was asked for and how many live.
class FakeContainer : public TAbstractPlainFileSystem {
 public:
  // Passes the request's location and the container store mode to the base class, and bumps the
  // live count so tests can see when the manager destroys a container.
  explicit FakeContainer(TContainerPFSRequest request)
      : TAbstractPlainFileSystem(request.location, kStoreModeContainer),
        request_(std::move(request)) {
    ++live;
  }
  // The live count falls here, which is how tests observe that the manager released or replaced a
  // container.
  ~FakeContainer() override { --live; }

  const TContainerPFSRequest& request() const { return request_; }
  // Reports what the request asked for, so request().read_only shows the read-only decision the
  // manager finally passed to the factory.
  bool ReadOnly() const override { return request_.read_only; }
  TAbstractFile* OpenFile(const std::string&, bool, bool, bool) override { return nullptr; }
  bool DeleteFile(const std::string&) override { return false; }
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  bool FileExists(const std::string&) override { return false; }
  void FindFiles(const std::string&, std::vector<std::string>* list) override { list->clear(); }

  // Shared by every instance in the process, so tests read it before and after an action and
  // compare the difference rather than an absolute value.
  static inline int live = 0;

 private:
  TContainerPFSRequest request_;
};

class PFSManagerTest : public ::testing::Test {
 protected:
  PFSManagerTest() {
    // Counts each call, so tests can tell a cached container from a newly built one; the exception
    // for "wrong" is expected to become a nil result and a LastErrorMessage containing "invalid
    // password".
    manager_.SetContainerFactory([this](const TContainerPFSRequest& request) {
      ++factory_calls_;
      if (request.password == "wrong")
        throw Exception("TOSingleFileSystem.Create - invalid password specified");
      return std::make_unique<FakeContainer>(request);
    });
    // The container file must exist beforehand: for a missing file the manager gives nil without
    // calling the factory.
    Env::Default()->Open(container_, FileOpenOptions{.create = true});
  }

  // read_only is in/out for GetPFSHandle; when the caller passes nullptr, a local dummy takes the
  // manager's write-back and it is discarded.
  TAbstractPlainFileSystem* Get(const std::string& location, uint8_t store_mode,
                                bool* read_only = nullptr, const std::string& password = "") {
    bool unused = false;
    return manager_.GetPFSHandle(location, password, dfmNormal, false,
                                 read_only ? *read_only : unused, store_mode);
  }
  // Defaults to the fixture's container file; the dynamic_cast gives nullptr both when the manager
  // returns nil and when it returns some other kind of store.
  const FakeContainer* GetContainer(bool* read_only, const std::string& location = "") {
    return dynamic_cast<const FakeContainer*>(
        Get(location.empty() ? container_ : location, kStoreModeContainer, read_only));
  }

  TempDir dir_;
  // Members initialize in declaration order, so dir_ must come before container_, which derives
  // its path from it.
  std::string container_ = dir_.File("Data.ovb");
  PlainFsFaultEnv env_;
  // Declared after env_ because it keeps &env_, and that same pointer is handed on in each
  // container request.
  TPFSManager manager_{&env_};
  int factory_calls_ = 0;
};

TEST_F(PFSManagerTest, SharesOnePlainFileSystemPerFolderWhateverItsSpelling) {
  const std::string tables = dir_.File("Tables");
  ASSERT_TRUE(std::filesystem::create_directory(tables));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("TABLES")));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("x")));
  // A directory symlink must map to its target's store, so the manager has to resolve links rather
  // than compare the text of the path.
  std::filesystem::create_directory_symlink(tables, dir_.File("Link"));
  for (uint8_t store_mode : {kStoreModeDisk, kStoreModeTemporary}) {
    SCOPED_TRACE(int(store_mode));
    TAbstractPlainFileSystem* pfs = Get(tables, store_mode);
    ASSERT_NE(pfs, nullptr);
    EXPECT_EQ(pfs->StoreMode(), store_mode);
    // The trailing separator, the dot-dot segment and the link each resolve to the same folder,
    // and so to the same pointer.
    for (const std::string& same : {tables + "/", dir_.File("x/../Tables"), dir_.File("Link")})
      EXPECT_EQ(Get(same, store_mode), pfs) << same;
    // Another folder whose name differs only in case is another store.
    TAbstractPlainFileSystem* other = Get(dir_.File("TABLES"), store_mode);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, pfs);
    // A folder that is not there yet is known by its name as written.
    TAbstractPlainFileSystem* missing = Get(dir_.File("Later"), store_mode);
    EXPECT_EQ(Get(dir_.File("Later"), store_mode), missing);
    EXPECT_NE(Get(dir_.File("LATER"), store_mode), missing);
  }
  // Memory stores match names without case: "Memory" and "mEMORY" give the same pointer.
  TAbstractPlainFileSystem* memory = Get("Memory", kStoreModeMemory);
  EXPECT_EQ(Get("mEMORY", kStoreModeMemory), memory);
  // One location in two modes is two stores.
  TAbstractPlainFileSystem* disk = Get(tables, kStoreModeDisk);
  TAbstractPlainFileSystem* temporary = Get(tables, kStoreModeTemporary);
  EXPECT_NE(disk, temporary);
  EXPECT_NE(dynamic_cast<TTemporaryPlainFileSystem*>(temporary), nullptr);
  EXPECT_NE(dynamic_cast<TMemoryPlainFileSystem*>(memory), nullptr);
}

// Only the disk, temporary, memory and container modes are served; kStoreModeOwn, 5 and 255 each
// give nil along with the same message.
TEST_F(PFSManagerTest, UnsupportedStoreModeGivesNil) {
  for (uint8_t store_mode : {kStoreModeOwn, uint8_t{5}, uint8_t{255}}) {
    EXPECT_EQ(Get(dir_.path(), store_mode), nullptr);
    EXPECT_EQ(manager_.LastErrorMessage(),
              "TPFSManager.GetPFSHandle - Unsuuported file store mode.");
  }
  // A successful call clears the message left by the failing ones.
  ASSERT_NE(Get(dir_.path(), kStoreModeDisk), nullptr);
  EXPECT_THAT(manager_.LastErrorMessage(), IsEmpty());
}

// For a missing container file the manager neither calls the factory nor creates the file, and it
// reports "does not exist".
TEST_F(PFSManagerTest, MissingContainerGivesNilAndCreatesNothing) {
  bool read_only = false;
  std::string missing = dir_.File("missing.ovb");
  EXPECT_EQ(GetContainer(&read_only, missing), nullptr);
  EXPECT_FALSE(Env::Default()->FileExists(missing));
  EXPECT_EQ(factory_calls_, 0);
  EXPECT_THAT(manager_.LastErrorMessage(), HasSubstr("does not exist"));
}

TEST_F(PFSManagerTest, ContainerIsSharedByTheFileItIs) {
  bool read_only = false;
  const FakeContainer* pfs = GetContainer(&read_only);
  ASSERT_NE(pfs, nullptr);
  // The request carries the given location, create false and the manager's environment.
  EXPECT_EQ(pfs->request().location, container_);
  EXPECT_FALSE(pfs->request().create);
  EXPECT_EQ(pfs->request().env, &env_);
  std::filesystem::create_symlink(container_, dir_.File("Link.ovb"));
  EXPECT_EQ(GetContainer(&read_only, dir_.File("Link.ovb")), pfs);
  EXPECT_EQ(GetContainer(&read_only, dir_.path() + "/./Data.ovb"), pfs);
  // The link and the "./" spelling both reached the cached container, so the factory ran only
  // once.
  EXPECT_EQ(factory_calls_, 1);
  // A file whose name differs only in case is another container.
  const std::string upper = dir_.path() + "/DATA.OVB";
  // Before DATA.OVB exists the upper-case name gives nil, which shows that container names are not
  // folded to Data.ovb.
  EXPECT_EQ(GetContainer(&read_only, upper), nullptr);
  Env::Default()->Open(upper, FileOpenOptions{.create = true});
  const FakeContainer* other = GetContainer(&read_only, upper);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, pfs);
  // Released under another spelling, the container goes; the other stays.
  manager_.ReleasePFS(dir_.File("Link.ovb"));
  EXPECT_EQ(GetContainer(&read_only, upper), other);
  EXPECT_EQ(factory_calls_, 2);
  ASSERT_NE(GetContainer(&read_only), nullptr);
  EXPECT_EQ(factory_calls_, 3);
}

TEST_F(PFSManagerTest, ContainerThatCannotBeWrittenOpensReadOnly) {
  struct Case {
    const char* what;
    bool requested;
    bool attribute;
    bool writable_open_fails;
    bool attributes_cannot_be_set;
    bool expected;
  };
  for (Case c : {Case{"writable", false, false, false, false, false},
                 Case{"requested", true, false, false, false, true},
                 Case{"read-only attribute", false, true, false, false, true},
                 Case{"no writable open", false, false, true, false, true},
                 Case{"attributes locked", false, false, false, true, true}}) {
    SCOPED_TRACE(c.what);
    // Releasing first and resetting the environment lets every case build a fresh container, so
    // the factory sees this case's read-only decision.
    manager_.ReleasePFS(container_);
    env_.read_only_paths.clear();
    if (c.attribute) env_.read_only_paths.insert(container_);
    env_.fail_writable_open = c.writable_open_fails;
    env_.fail_set_read_only = c.attributes_cannot_be_set;
    // The value goes in as the request and comes back out as the outcome.
    bool read_only = c.requested;
    const FakeContainer* pfs = GetContainer(&read_only);
    ASSERT_NE(pfs, nullptr);
    EXPECT_EQ(pfs->request().read_only, c.expected);
    EXPECT_EQ(read_only, c.expected);
    // A later caller that asked for writing learns the store is read-only.
    bool later = false;
    EXPECT_EQ(GetContainer(&later), pfs);
    EXPECT_EQ(later, c.expected);
  }
}

// When the factory throws, GetPFSHandle gives nil; nothing is cached, so the second request calls
// the factory again (count 2).
TEST_F(PFSManagerTest, ContainerErrorsGiveNil) {
  bool read_only = false;
  EXPECT_EQ(Get(container_, kStoreModeContainer, &read_only, "wrong"), nullptr);
  EXPECT_THAT(manager_.LastErrorMessage(), HasSubstr("invalid password"));
  // Nothing was kept: the next request tries again.
  EXPECT_NE(Get(container_, kStoreModeContainer, &read_only, "right"), nullptr);
  EXPECT_EQ(factory_calls_, 2);

  // A manager without a container factory refuses container mode with "not available", and
  // CreateContainer returns false.
  TPFSManager without_containers(&env_);
  EXPECT_EQ(without_containers.GetPFSHandle(container_, "", dfmNormal, false, read_only,
                                            kStoreModeContainer),
            nullptr);
  EXPECT_THAT(without_containers.LastErrorMessage(), HasSubstr("not available"));
  EXPECT_FALSE(without_containers.CreateContainer(container_, "", dfmNormal, false));
}

// CreateContainer releases any open container at that location and builds one with create set.
// Outside memory the new one is destroyed at once, so the live count falls by one net: the old one
// goes (-1), the new one comes (+1) and goes (-1).
TEST_F(PFSManagerTest, CreateContainerClosesTheNewFileUnlessInMemory) {
  bool read_only = false;
  const FakeContainer* open = GetContainer(&read_only);
  ASSERT_NE(open, nullptr);
  int live = FakeContainer::live;

  // The open one of that location makes way for the new file, which is closed again at once.
  EXPECT_TRUE(manager_.CreateContainer(container_, "pw", dfmLarge, false));
  EXPECT_EQ(FakeContainer::live, live - 1);
  EXPECT_EQ(factory_calls_, 2);

  std::string in_memory = dir_.File("memory.ovb");
  // With in_memory true the created container is kept. GetContainer then returns it without a
  // factory call, even though no file exists on disk, leaving the count at 3.
  EXPECT_TRUE(manager_.CreateContainer(in_memory, "pw", dfmCompact, true));
  const FakeContainer* kept = GetContainer(&read_only, in_memory);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->request().create);
  EXPECT_TRUE(kept->request().in_memory);
  EXPECT_EQ(kept->request().file_mode, dfmCompact);
  EXPECT_EQ(kept->request().password, "pw");
  EXPECT_EQ(factory_calls_, 3);

  // CreateContainer calls the factory even though a container for this location is kept, so the
  // wrong password fails here.
  EXPECT_FALSE(manager_.CreateContainer(in_memory, "wrong", dfmNormal, true));
  EXPECT_THAT(manager_.LastErrorMessage(), HasSubstr("invalid password"));
}

// Releasing a location frees only its container; the disk store for the same path keeps the same
// pointer.
TEST_F(PFSManagerTest, ReleaseFreesOnlyTheContainer) {
  bool read_only = false;
  ASSERT_NE(GetContainer(&read_only), nullptr);
  TAbstractPlainFileSystem* disk = Get(container_, kStoreModeDisk);
  int live = FakeContainer::live;
  manager_.ReleasePFS(dir_.path() + "/./Data.ovb");
  EXPECT_EQ(FakeContainer::live, live - 1);
  EXPECT_EQ(Get(container_, kStoreModeDisk), disk);
  manager_.ReleasePFS(container_);  // nothing left to release
}

// Lock nests per thread: depth counts each Lock. Unlock from another thread throws, and one Unlock
// too many throws a message naming TPFSManager.Unlock.
TEST_F(PFSManagerTest, LockNestsAndBelongsToItsThread) {
  manager_.Lock();
  manager_.Lock();
  EXPECT_EQ(manager_.LockDepth(), 2);
  std::thread other([&] { EXPECT_THROW(manager_.Unlock(), Exception); });
  other.join();
  manager_.Unlock();
  manager_.Unlock();
  EXPECT_EQ(manager_.LockDepth(), 0);
  EXPECT_THAT([&] { manager_.Unlock(); },
              ThrowsMessage<Exception>(HasSubstr("TPFSManager.Unlock")));
}

// Eight threads alternate "shared" and "SHARED" in memory mode; all get one pointer, so the keys
// must ignore case and creation must not race.
TEST_F(PFSManagerTest, ThreadsAskingForOneLocationGetOnePlainFileSystem) {
  constexpr int kThreads = 8;
  std::vector<TAbstractPlainFileSystem*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      bool read_only = false;
      got[i] = manager_.GetPFSHandle(i % 2 ? "shared" : "SHARED", "", dfmNormal, false, read_only,
                                     kStoreModeMemory);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(got[0], nullptr);
  for (TAbstractPlainFileSystem* pfs : got) EXPECT_EQ(pfs, got[0]);
}

// Instance throws EOrvException before CreateInstance and after FreeInstance; a second
// CreateInstance throws, and a second FreeInstance is expected not to throw.
TEST(PFSManagerInstanceTest, ExistsBetweenCreateAndFree) {
  EXPECT_THAT(
      [] { TPFSManager::Instance(); },
      ThrowsMessage<EOrvException>("Orvabase Engine is not initialized - Native error: 01077"));
  TPFSManager& created = TPFSManager::CreateInstance();
  EXPECT_EQ(&TPFSManager::Instance(), &created);
  EXPECT_THROW(TPFSManager::CreateInstance(), Exception);
  TPFSManager::FreeInstance();
  EXPECT_THROW(TPFSManager::Instance(), EOrvException);
  TPFSManager::FreeInstance();
}

}  // namespace
}  // namespace orv
