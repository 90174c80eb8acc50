// Tells, from a bundle file alone, whether it was built for the other plug-in
// framework than the one this process runs. Handing such a file to the
// framework would load a second framework library into the process (or fail
// with a cause that names neither framework).
//
// A CppMicroServices 3 bundle carries its resources as a zip archive appended
// to the library; a bundle of the embedded framework carries none and names
// the embedded framework's library among the libraries it needs. The
// embedded framework refuses CppMicroServices 3 bundles itself, so in its
// builds this answers nothing.
//
// Thread-safe: reads only the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::detail {

// Why `file` must not be handed to this process's framework, or nothing when
// it may be (also when it cannot be read: the framework then says why).
std::optional<std::string> foreignFrameworkOf(const std::filesystem::path& file);

}  // namespace platform::detail
