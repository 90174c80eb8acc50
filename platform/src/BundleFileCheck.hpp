// Tells, from a bundle file alone, what the framework of this process would
// misreport or must never see: a file it cannot read, or one built for the
// other plug-in framework. Handing the latter to the framework would load a
// second framework library into the process (or fail with a cause that names
// neither framework).
//
// A CppMicroServices 3 bundle carries its resources as a zip archive appended
// to the library; a bundle of the embedded framework carries none and names
// the embedded framework's library among the libraries it needs. The
// embedded framework reports both cases itself, so in its builds this
// answers nothing.
//
// Thread-safe: reads only the file, or loads its library.
#pragma once

#include <boost/dll/shared_library.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::detail {

// Why `file` is not handed to this process's framework, or nothing when it
// may be.
std::optional<std::string> refusalBeforeInstall(const std::filesystem::path& file);

// Loads the library of the installed bundle file `file` with every symbol
// bound, for as long as the returned library lives: CppMicroServices 3 loads
// bundles with lazy binding, so a symbol no library defines would otherwise
// end the process at its first call. Starting the bundle meanwhile reuses
// this load. Throws std::runtime_error("cannot load its library (<the
// loader's message, which names the file and the symbol>)"). Returns an
// empty library where the framework binds every symbol itself (the embedded
// framework, and Windows, whose loader binds at load).
boost::dll::shared_library bindLibraryBeforeStart(const std::filesystem::path& file);

}  // namespace platform::detail
