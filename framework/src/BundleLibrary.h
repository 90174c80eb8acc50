#ifndef CPPMICROSERVICES_SRC_BUNDLELIBRARY_H
#define CPPMICROSERVICES_SRC_BUNDLELIBRARY_H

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

// Reading and loading bundle libraries. The only place that knows how
// bundle entry points are named and how libraries are opened.
class BundleLibrary
{
public:
  // The symbolic name of the bundle in the library at `path`, read from its
  // exported symbols without loading it. Throws std::runtime_error with the
  // cause (cannot be read, not a shared library, not a bundle, a bundle
  // built for CppMicroServices 3).
  static std::string ReadSymbolicName(const std::filesystem::path& path);

  // Loads the library (it is never unloaded), binding all its symbols at
  // once, and looks up the entry points of bundle `symbolicName`. Throws
  // std::runtime_error with the cause, such as the loader's message naming a
  // symbol that no library defines.
  static BundleEntryPoints Load(const std::filesystem::path& path, const std::string& symbolicName);
};

}

#endif
