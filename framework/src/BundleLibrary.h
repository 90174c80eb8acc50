#ifndef CPPMICROSERVICES_SRC_BUNDLELIBRARY_H
#define CPPMICROSERVICES_SRC_BUNDLELIBRARY_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace cppmicroservices {

struct BundleActivator;
class BundlePrivate;

// The entry points of a loaded bundle library. createActivator and
// destroyActivator are null when the bundle has no activator.
struct BundleEntryPoints
{
  void (*setBundle)(BundlePrivate*) = nullptr;
  BundleActivator* (*createActivator)() = nullptr;
  void (*destroyActivator)(BundleActivator*) = nullptr;
};

// The file behind a bundle path, as the dynamic loader tells libraries apart:
// two paths (links, other spellings) of one file have the same identity, and
// a file replaced at a path has a new one. On POSIX the device and inode, with
// the size and change time, since a deleted file's inode may be reused at
// once; on Windows the volume and file index in their place.
struct FileIdentity
{
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  std::intmax_t size = 0;
  std::intmax_t changeSeconds = 0;
  long changeNanoseconds = 0;
  bool operator==(const FileIdentity& other) const;
};

// What installing needs from a bundle file, read in one go: its identity, its
// first bytes, where an ELF library keeps its dynamic string table (with the
// names of the libraries it needs), and whether it ends with a zip archive,
// as CppMicroServices 3 appends a bundle's resources.
struct BundleFile
{
  std::filesystem::path path;
  FileIdentity identity;
  std::string head;
  bool endsWithZipArchive = false;
};

// Reading and loading bundle libraries. The only place that knows how
// bundle entry points are named and how libraries are opened.
class BundleLibrary
{
public:
  // Reads the regular file at `path`. Throws std::runtime_error with the
  // cause when it cannot be read.
  static BundleFile Probe(const std::filesystem::path& path);

  // The symbolic name of the bundle in `file`, read from its exported
  // symbols without loading it. Throws std::runtime_error with the cause
  // (not a shared library, not a bundle, a bundle built for
  // CppMicroServices 3).
  static std::string ReadSymbolicName(const BundleFile& file);

  // Loads the library (it is never unloaded), binding all its symbols at
  // once, and looks up the entry points of bundle `symbolicName`. Throws
  // std::runtime_error with the cause, such as the loader's message naming a
  // symbol that no library defines.
  static BundleEntryPoints Load(const std::filesystem::path& path, const std::string& symbolicName);
};

}

#endif
