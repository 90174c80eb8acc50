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
// Thread-safe: reads only the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::detail {

// Why `file` is not handed to this process's framework, or nothing when it
// may be.
std::optional<std::string> refusalBeforeInstall(const std::filesystem::path& file);

}  // namespace platform::detail
