#include "BundleLibrary.h"

#include <connector/detail/Mutex.hpp>

#include <boost/dll/library_info.hpp>
#include <boost/dll/shared_library.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace cppmicroservices {

namespace {

// Names exported by CPPMICROSERVICES_INITIALIZE_BUNDLE and
// CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR, each followed by US_BUNDLE_NAME.
const std::string kSetBundlePrefix = "_us_set_bundle_context_instance_";
const std::string kCreateActivatorPrefix = "_us_create_activator_";
const std::string kDestroyActivatorPrefix = "_us_destroy_activator_";

// Loaded bundle libraries stay mapped until the process ends: objects made
// by bundle code (services, activators) may be released long after their
// bundle stopped, even during static destruction, and their code must still
// be there. The holder is deliberately never freed; a pointer in a static
// keeps it reachable, so LeakSanitizer does not report it.
struct LoadedLibraries
{
  connector::detail::Mutex mutex;
  std::vector<boost::dll::shared_library> libraries CONNECTOR_GUARDED_BY(mutex);
};

LoadedLibraries& loadedLibraries()
{
  static LoadedLibraries* const holder = new LoadedLibraries();
  return *holder;
}

// The loader's account of a failed load. On POSIX it is dlerror's text, which
// names the file and, for a symbol no library defines, the symbol.
std::string LoaderMessage(const boost::dll::fs::error_code& error)
{
#if defined(_WIN32)
  return error.message();
#else
  const char* const text = dlerror();
  return text != nullptr ? std::string(text) : error.message();
#endif
}

// Enough for the string table of a small bundle; a bundle whose name lies
// further on is read by its symbol table.
constexpr std::size_t kHeadSize = 16 * 1024;
// The end-of-central-directory record of a zip archive without a comment.
constexpr std::size_t kZipTrailerSize = 22;
constexpr char kZipTrailerSignature[] = "PK\x05\x06";

std::runtime_error CannotBeRead(const std::error_code& cause)
{
  return std::runtime_error("cannot be read (" + cause.message() + ")");
}

bool IsZipTrailer(const char* trailer)
{
  return std::memcmp(trailer, kZipTrailerSignature, 4) == 0;
}

#if defined(_WIN32)
std::runtime_error CannotBeReadNow()
{
  return CannotBeRead(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

std::uint64_t Combine(DWORD high, DWORD low)
{
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Reads up to `size` bytes at `offset`, as pread does; the count read.
DWORD ReadAt(HANDLE handle, std::uint64_t offset, char* buffer, std::size_t size)
{
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!::ReadFile(handle, buffer, static_cast<DWORD>(size), &read, &at) && ::GetLastError() != ERROR_HANDLE_EOF) {
    throw CannotBeReadNow();
  }
  return read;
}

// The path is resolved once, by CreateFileW; the identity comes from the open file.
void ReadBundleFile(BundleFile& file)
{
  const HANDLE handle = ::CreateFileW(file.path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw CannotBeReadNow();
  }
  struct Closer
  {
    HANDLE handle;
    ~Closer() { ::CloseHandle(handle); }
  } const closer{ handle };
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(handle, &information) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
    throw CannotBeReadNow();
  }
  const std::uint64_t size = Combine(information.nFileSizeHigh, information.nFileSizeLow);
  // The change time counts 100 ns ticks.
  const auto changed = static_cast<std::uint64_t>(times.ChangeTime.QuadPart);
  file.identity.device = information.dwVolumeSerialNumber;
  file.identity.inode = Combine(information.nFileIndexHigh, information.nFileIndexLow);
  file.identity.size = static_cast<std::intmax_t>(size);
  file.identity.changeSeconds = static_cast<std::intmax_t>(changed / 10000000);
  file.identity.changeNanoseconds = static_cast<long>(changed % 10000000 * 100);
  file.head.resize(kHeadSize);
  file.head.resize(ReadAt(handle, 0, file.head.data(), file.head.size()));
  char trailer[kZipTrailerSize];
  file.endsWithZipArchive = size >= kZipTrailerSize &&
                            ReadAt(handle, size - kZipTrailerSize, trailer, kZipTrailerSize) == kZipTrailerSize &&
                            IsZipTrailer(trailer);
}
#else
std::runtime_error CannotBeReadNow()
{
  return CannotBeRead(std::error_code(errno, std::generic_category()));
}

// The path is resolved once, by open; the identity comes from the open file.
void ReadBundleFile(BundleFile& file)
{
  const int descriptor = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw CannotBeReadNow();
  }
  struct Closer
  {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } const closer{ descriptor };
  struct stat status
  {};
  if (::fstat(descriptor, &status) != 0) {
    throw CannotBeReadNow();
  }
  file.identity.device = status.st_dev;
  file.identity.inode = status.st_ino;
  file.identity.size = status.st_size;
  file.identity.changeSeconds = status.st_ctim.tv_sec;
  file.identity.changeNanoseconds = status.st_ctim.tv_nsec;
  file.head.resize(kHeadSize);
  const ssize_t headSize = ::pread(descriptor, file.head.data(), file.head.size(), 0);
  if (headSize < 0) {
    throw CannotBeReadNow();
  }
  file.head.resize(static_cast<std::size_t>(headSize));
  char trailer[kZipTrailerSize];
  const auto trailerAt = static_cast<off_t>(status.st_size) - static_cast<off_t>(kZipTrailerSize);
  file.endsWithZipArchive = trailerAt >= 0 &&
                            ::pread(descriptor, trailer, kZipTrailerSize, trailerAt) ==
                              static_cast<ssize_t>(kZipTrailerSize) &&
                            IsZipTrailer(trailer);
}
#endif

bool IsElf(const std::string& head)
{
  return head.compare(0, 4,
                      "\x7f"
                      "ELF") == 0;
}

// Loading a CppMicroServices 3 bundle would bring that framework's library
// into the process beside this one.
bool BuiltForCppMicroServices(const BundleFile& probe)
{
  return probe.endsWithZipArchive ||
         (IsElf(probe.head) && probe.head.find("libCppMicroServices.so") != std::string::npos);
}

// The symbolic name from the dynamic string table in the head of an ELF
// library; empty when it is not there. Reading the whole symbol table
// instead is most of the cost of installing a bundle.
std::string SymbolicNameFromElfHead(const std::string& head)
{
  if (!IsElf(head)) {
    return {};
  }
  for (auto at = head.find(kSetBundlePrefix); at != std::string::npos; at = head.find(kSetBundlePrefix, at + 1)) {
    const auto begin = at + kSetBundlePrefix.size();
    auto end = begin;
    while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '_')) {
      ++end;
    }
    // A symbol name is a whole NUL-terminated entry of the string table.
    if (end > begin && end < head.size() && head[end] == '\0' && head[at - 1] == '\0') {
      return head.substr(begin, end - begin);
    }
  }
  return {};
}

}

bool FileIdentity::operator==(const FileIdentity& other) const
{
  return device == other.device && inode == other.inode && size == other.size && changeSeconds == other.changeSeconds &&
         changeNanoseconds == other.changeNanoseconds;
}

BundleFile BundleLibrary::Probe(const std::filesystem::path& path)
{
  BundleFile file;
  std::error_code error;
  // Absolute, so that loading later does not depend on the working directory.
  file.path = std::filesystem::absolute(path, error);
  if (error) {
    throw std::runtime_error(error.message());
  }
  ReadBundleFile(file);
  return file;
}

std::string BundleLibrary::ReadSymbolicName(const BundleFile& probe)
{
  if (BuiltForCppMicroServices(probe)) {
    throw std::runtime_error("it was built for CppMicroServices 3 (it carries a resource archive or needs "
                             "libCppMicroServices), not for the embedded plug-in framework");
  }
  if (std::string name = SymbolicNameFromElfHead(probe.head); !name.empty()) {
    return name;
  }
  std::vector<std::string> symbols;
  try {
    boost::dll::library_info info(probe.path);
    symbols = info.symbols();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("not a shared library (") + e.what() + ")");
  }
  for (const auto& symbol : symbols) {
    if (symbol.size() > kSetBundlePrefix.size() && symbol.compare(0, kSetBundlePrefix.size(), kSetBundlePrefix) == 0) {
      return symbol.substr(kSetBundlePrefix.size());
    }
  }
  throw std::runtime_error("not a bundle (the library exports no " + kSetBundlePrefix +
                           "<name> symbol; was it built with connector_add_bundle?)");
}

BundleEntryPoints BundleLibrary::Load(const std::filesystem::path& path, const std::string& symbolicName)
{
  // Every symbol is bound now: a symbol no library defines fails the load
  // here, instead of ending the process when the bundle's code first calls it.
  boost::dll::shared_library library;
  boost::dll::fs::error_code error;
  library.load(path, boost::dll::load_mode::rtld_now, error);
  if (error) {
    throw std::runtime_error("cannot load its library (" + LoaderMessage(error) + ")");
  }

  const std::string setBundle = kSetBundlePrefix + symbolicName;
  if (!library.has(setBundle)) {
    throw std::runtime_error("its library does not export " + setBundle);
  }
  BundleEntryPoints entry;
  entry.setBundle = &library.get<void(BundlePrivate*)>(setBundle);

  const std::string create = kCreateActivatorPrefix + symbolicName;
  const std::string destroy = kDestroyActivatorPrefix + symbolicName;
  if (library.has(create)) {
    if (!library.has(destroy)) {
      throw std::runtime_error("its library exports " + create + " but not " + destroy);
    }
    entry.createActivator = &library.get<BundleActivator*()>(create);
    entry.destroyActivator = &library.get<void(BundleActivator*)>(destroy);
  }

  auto& holder = loadedLibraries();
  connector::detail::MutexLock lock(holder.mutex);
  holder.libraries.push_back(std::move(library));
  return entry;
}

}
