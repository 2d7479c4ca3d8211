// Writes the seed corpus of the journal fuzz target: journal_corpus DIR.
#include <fstream>
#include <string>
#include <vector>

#include "engine/files/memory_plain_file_system.h"
#include "engine/storage/flush_journal.h"

namespace {

// One segment for each list of changes; the last one standalone when asked.
void Save(const std::string& path, const std::vector<std::vector<orv::TJournalChange>>& segments,
          bool last_standalone = false) {
  // A memory store builds the journal without touching disk, and SetSize(0) makes sure it starts
  // empty.
  orv::TMemoryPlainFileSystem fs("db");
  orv::TAbstractFile* file = fs.OpenFile("T.jrn", true, false, false);
  file->SetSize(0);
  // Segments are appended in order, and only the last one carries the standalone flag, and only
  // when asked for.
  for (size_t i = 0; i < segments.size(); ++i)
    orv::AppendFlushJournal(*file, "T", segments[i], nullptr, true,
                            last_standalone && i + 1 == segments.size());
  // The whole journal is read back from its start and written out byte for byte as one seed file.
  std::vector<char> bytes(static_cast<size_t>(file->GetSize()));
  file->SetPosition(0);
  file->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder, is accepted; anything else exits with 2.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const std::vector<orv::TJournalChange> three_files{
      {orv::tfkData, false, 64, {1, 2, 3, 4, 5, 6, 7, 8}},
      {orv::tfkBlobData, false, 512, std::vector<uint8_t>(32, 0xAB)},
      {orv::tfkBlobIndex, false, 0, {9, 9, 9}},
      {orv::tfkData, true, 70, {}}};
  Save(dir + "/segment_empty", {{}});
  Save(dir + "/segment_three_files", {three_files});
  Save(dir + "/two_segments", {three_files, {{orv::tfkData, false, 72, {5, 5}}}});
  // A change with offset 8, source 64 and copy_size 4 seeds the copy form of change next to the
  // byte changes.
  orv::TJournalChange copy;
  copy.offset = 8;
  copy.source = 64;
  copy.copy_size = 4;
  Save(dir + "/copies_then_standalone",
       {three_files, {copy, {orv::tfkData, true, 40, {}}}, {{orv::tfkData, false, 0, {7, 7}}}},
       true);
  Save(dir + "/copies", {three_files, {copy}});
  return 0;
}
