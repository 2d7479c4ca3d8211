/*
 * Maps names onto the files of one folder through an Env, treating names as single path components
 * compared without regard to case. Each call first checks the name, then finds its on-disk
 * spelling with OnDiskName: the exact spelling if it exists, otherwise a file that differs only in
 * case, found by listing the folder. Opening, deleting and renaming are refused for a name already
 * open here. OpenFile builds a TDiskFile, sets its marks, opens it and only then hands it to
 * AddFile. FindFiles lists the folder and keeps the base names of the files that end in the
 * extension.
 */
#include "engine/files/disk_plain_file_system.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/exception.h"
#include "platform/value_text.h"

namespace orv {

namespace {

// Adds '/' only to a non-empty folder that lacks one: "data" becomes "data/", while "" stays "" so
// that paths remain relative to the current folder.
std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  // The size test keeps substr in range; an empty suffix matches every name.
  return name.size() >= suffix.size() &&
         SameText(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string folder, Env* env, uint8_t store_mode)
    : TAbstractPlainFileSystem(folder, store_mode),
      env_(env),
      folder_(WithTrailingSeparator(std::move(folder))) {}

bool TDiskPlainFileSystem::IsValidName(const std::string& name) {
  // The explicit length of 2 keeps the NUL in the set, since a plain literal would end there. A
  // slash would reach another folder, and a NUL would cut the path short for the OS.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

void TDiskPlainFileSystem::CheckName(const std::string& name) {
  if (!IsValidName(name))
    throw Exception(fmt::format("TDiskPlainFileSystem.OpenFile - Invalid file name \"{}\"", name));
}

std::unique_ptr<TDiskFile> TDiskPlainFileSystem::NewFile(const std::string& name, bool read_only,
                                                         bool exclusive) {
  // The marks are set while the file is still closed, so neither call reopens anything; Open then
  // uses them.
  auto file = std::make_unique<TDiskFile>(this, name, folder_, env_);
  file->SetReadOnly(read_only);
  file->SetExclusive(exclusive);
  return file;
}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool read_only,
                                              bool exclusive) {
  CheckName(name);
  // This is tested before anything touches the disk, so a second open of an open name leaves the
  // file as it is.
  if (FindOpenFile(name, true) != nullptr)
    throw Exception(fmt::format("TDiskPlainFileSystem.OpenFile - File \"{}\" is already open.",
                                folder_ + name));
  // The on-disk spelling is passed, so opening "T" reaches an existing "t" instead of creating a
  // second file.
  std::unique_ptr<TDiskFile> file = NewFile(OnDiskName(name), read_only, exclusive);
  file->Open(create);
  // Open runs before AddFile, so a raising Open leaves nothing registered here.
  return AddFile(std::move(file));
}

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
  // Unlinking an open file would leave its writes going nowhere.
  return IsValidName(name) && FindOpenFile(name, true) == nullptr &&
         env_->DeleteFile(folder_ + OnDiskName(name));
}

bool TDiskPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  if (!IsValidName(old_name) || !IsValidName(new_name) || FindOpenFile(old_name, true) != nullptr ||
      FindOpenFile(new_name, true) != nullptr)
    return false;
  // A change of case alone names the same file; any other target that exists in another case
  // is another file, which the rename must not replace.
  const std::string target = SameText(old_name, new_name) ? new_name : OnDiskName(new_name);
  return env_->RenameFile(folder_ + OnDiskName(old_name), folder_ + target);
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  return IsValidName(name) && env_->FileExists(folder_ + OnDiskName(name));
}

std::string TDiskPlainFileSystem::OnDiskName(const std::string& name) {
  // The exact spelling is tried first, which saves a listing. If several spellings differ only in
  // case, the first one listed wins.
  if (env_->FileExists(folder_ + name)) return name;
  std::vector<DirEntry> entries;
  if (env_->ListDirectory(folder_, &entries)) {
    for (const DirEntry& entry : entries)
      if (!entry.is_directory && SameText(entry.name, name)) return entry.name;
  }
  // This is also the result when the listing fails, so a new file is created under the caller's
  // spelling.
  return name;
}

void TDiskPlainFileSystem::FindFiles(const std::string& extension, std::vector<std::string>* list) {
  // The list is cleared first, so a failed listing leaves it empty.
  list->clear();
  std::vector<DirEntry> entries;
  if (!env_->ListDirectory(folder_, &entries)) return;
  for (const DirEntry& entry : entries) {
    if (!entry.is_directory) AddIfMatches(entry.name, extension, list);
  }
  SortUnique(list);
}

void TDiskPlainFileSystem::AddIfMatches(const std::string& name, const std::string& extension,
                                        std::vector<std::string>* list) {
  if (!EndsWithIgnoringCase(name, extension)) return;
  std::string base(FileNameBase(name));
  if (!base.empty()) list->push_back(std::move(base));
}

void TDiskPlainFileSystem::SortUnique(std::vector<std::string>* list) {
  // The default string order is byte-wise, so upper-case names sort before lower-case ones. unique
  // then drops equal base names, which only sorting brings next to each other.
  std::sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
}

}  // namespace orv
