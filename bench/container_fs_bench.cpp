// Putting a 64 MiB file into a container and getting it out again, through TOSingleFileSystem
// FileWrite / FileRead in 64 KiB chunks (unencrypted and encrypted), against copying it with
// plain POSIX read/write in the same run. Every copy reads a local source and every writer ends
// with a flush to disk. Prints the ratios at the end; unencrypted transfers should reach at
// least half of the plain copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/osfs_file_system.h"
#include "engine/files/page_file_manager.h"

namespace {

// 64 MiB moved in 64 KiB chunks, so each transfer is 1024 reads and 1024 writes.
constexpr int64_t kTotal = int64_t(64) << 20;
constexpr int64_t kChunk = int64_t(64) << 10;

// mkdtemp replaces the XXXXXX in place. The folder and everything in it are removed when the
// static instance is destroyed at exit.
struct Folder {
  Folder() {
    path = std::filesystem::temp_directory_path().string() + "/orv-fs-bench-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

const std::string& Dir() {
  static Folder folder;
  return folder.path;
}

// The local file every copy starts from.
const std::string& Source() {
  // Built once on the first call. The byte at offset n is n*131 truncated to eight bits, so the
  // data is not all zeros.
  static const std::string path = [] {
    const std::string name = Dir() + "/source";
    std::vector<uint8_t> bytes(kChunk);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t at = 0; at < kTotal; at += kChunk) {
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((at + i) * 131);
      if (::pwrite(fd, bytes.data(), kChunk, at) != kChunk) std::abort();
    }
    ::close(fd);
    return name;
  }();
  return path;
}

// The benchmark argument picks the mode: nonzero means the "pw" password, zero means an empty one.
const char* PasswordOf(const benchmark::State& state) {
  return state.range(0) ? "pw" : "";
}

// Each mode has its own container file, so encrypted and unencrypted runs never share pages.
std::string ContainerPath(const benchmark::State& state) {
  return Dir() + (state.range(0) ? "/encrypted.ovb" : "/plain.ovb");
}

// A create opening serves Put and Fill, and read-write deny-write serves Get. Page size and extent
// length come from the normal page layout.
std::unique_ptr<orv::TOSingleFileSystem> OpenContainer(const benchmark::State& state, bool create) {
  const orv::TPageLayout layout = orv::PageLayoutOf(orv::dfmNormal);
  return std::make_unique<orv::TOSingleFileSystem>(
      ContainerPath(state), create ? orv::kOpenModeCreate : orv::kOpenModeReadWriteDenyWrite, false,
      PasswordOf(state), "", "", layout.PageSize, layout.ExtentPageCount);
}

// The source is opened once and rewound after every copy. fdatasync sits inside the timed loop, as
// the container's flush does.
void BM_PosixCopy(benchmark::State& state) {
  const std::string target = Dir() + "/copy";
  std::vector<uint8_t> buffer(kChunk);
  const int in = ::open(Source().c_str(), O_RDONLY);
  for (auto _ : state) {
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t at = 0; at < kTotal; at += kChunk)
      if (::read(in, buffer.data(), kChunk) != kChunk ||
          ::write(out, buffer.data(), kChunk) != kChunk)
        state.SkipWithError("copy");
    ::fdatasync(out);
    ::close(out);
    ::lseek(in, 0, SEEK_SET);
  }
  ::close(in);
  // This yields the bytes_per_second counter that RatioReporter collects.
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Local file into the container, replacing the stored file each time.
void BM_ContainerPut(benchmark::State& state) {
  // The container is created once per run. Each iteration opens big.dat with create mode before
  // writing 64 MiB into it.
  auto fs = OpenContainer(state, true);
  std::vector<uint8_t> buffer(kChunk);
  const int in = ::open(Source().c_str(), O_RDONLY);
  for (auto _ : state) {
    const int32_t handle = fs->FileOpen("big.dat", orv::kOpenModeCreate);
    for (int64_t at = 0; at < kTotal; at += kChunk)
      if (::read(in, buffer.data(), kChunk) != kChunk ||
          fs->FileWrite(handle, buffer.data(), kChunk) != kChunk)
        state.SkipWithError("put");
    // The flush is timed so that the comparison with fdatasync on the POSIX side is fair.
    fs->FileFlush(handle);
    fs->FileClose(handle);
    ::lseek(in, 0, SEEK_SET);
  }
  ::close(in);
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Puts the source into the container once.
void Fill(benchmark::State& state) {
  auto fs = OpenContainer(state, true);
  std::vector<uint8_t> buffer(kChunk);
  const int in = ::open(Source().c_str(), O_RDONLY);
  const int32_t handle = fs->FileOpen("big.dat", orv::kOpenModeCreate);
  for (int64_t at = 0; at < kTotal; at += kChunk)
    if (::read(in, buffer.data(), kChunk) != kChunk ||
        fs->FileWrite(handle, buffer.data(), kChunk) != kChunk)
      state.SkipWithError("fill");
  fs->FileClose(handle);
  ::close(in);
}

// The stored file out into a local file.
void BM_ContainerGet(benchmark::State& state) {
  // Fill runs before the timed loop, and its container is closed when Fill returns, before this
  // reopening.
  Fill(state);
  auto fs = OpenContainer(state, false);
  const std::string target = Dir() + "/got";
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    const int32_t handle = fs->FileOpen("big.dat", orv::kOpenModeReadShared);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t at = 0; at < kTotal; at += kChunk)
      if (fs->FileRead(handle, buffer.data(), kChunk) != kChunk ||
          ::write(out, buffer.data(), kChunk) != kChunk)
        state.SkipWithError("get");
    ::fdatasync(out);
    ::close(out);
    fs->FileClose(handle);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Real time is used because time spent waiting on the disk is not CPU time. That adds the
// "/real_time" suffix PrintRatios looks for, and Arg adds "/encrypted:0" or "/encrypted:1".
BENCHMARK(BM_PosixCopy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerPut)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerGet)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps the throughput of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  // Without repetitions, emplace keeps the single run's rate. With repetitions, the median
  // aggregate overwrites it under the name with its 7-character "_median" suffix removed. For
  // example, BM_PosixCopy/real_time_median is stored as BM_PosixCopy/real_time.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.error_occurred || it == run.counters.end()) continue;
      // With repetitions the median stands for the benchmark; the machine is shared and noisy.
      if (run.run_type != Run::RT_Aggregate)
        rates_.emplace(run.benchmark_name(), it->second.value);
      else if (run.aggregate_name == "median")
        rates_[run.benchmark_name().substr(0, run.benchmark_name().size() - 7)] = it->second.value;
    }
  }

  // A missing or failed run gives a rate of 0 and its line is skipped. Rates are shown in MiB/s by
  // dividing by 1<<20.
  void PrintRatios() const {
    const double plain = Rate("BM_PosixCopy/real_time");
    std::printf("\nThroughput relative to the plain POSIX copy (64 KiB chunks):\n");
    for (const char* op : {"Put", "Get"})
      for (int encrypted : {0, 1}) {
        const double rate = Rate(std::string("BM_Container") + op +
                                 "/encrypted:" + std::to_string(encrypted) + "/real_time");
        if (plain > 0 && rate > 0)
          std::printf("  %s %-11s %7.1f MiB/s vs %7.1f MiB/s: %5.1f%%\n", op,
                      encrypted ? "encrypted" : "unencrypted", rate / (1 << 20), plain / (1 << 20),
                      100 * rate / plain);
      }
  }

 private:
  double Rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }
  std::map<std::string, double> rates_;
};

}  // namespace

// The reporter is passed in so it sees every run, and PrintRatios only runs after all benchmarks
// have finished.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
