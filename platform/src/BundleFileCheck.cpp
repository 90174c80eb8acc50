#include "BundleFileCheck.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#if !CONNECTOR_EMBEDDED_FRAMEWORK && !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace platform::detail {
#if !CONNECTOR_EMBEDDED_FRAMEWORK
namespace {

// The end-of-central-directory record that closes a zip archive without a
// comment, as CppMicroServices' resource compiler writes it.
constexpr std::size_t zipTrailerSize = 22;
constexpr std::array<char, 4> zipTrailerSignature{'P', 'K', '\x05', '\x06'};

bool endsWithZipArchive(std::ifstream& in) {
    std::array<char, zipTrailerSize> trailer{};
    if (!in.seekg(-static_cast<std::streamoff>(zipTrailerSize), std::ios::end) ||
        !in.read(trailer.data(), trailer.size())) {
        return false;
    }
    return std::equal(zipTrailerSignature.begin(), zipTrailerSignature.end(), trailer.begin());
}

bool namesEmbeddedFrameworkLibrary(std::ifstream& in) {
    in.clear();
    in.seekg(0);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return content.find(CONNECTOR_EMBEDDED_FRAMEWORK_LIBRARY) != std::string::npos;
}

}  // namespace
#endif

std::optional<std::string> refusalBeforeInstall(const std::filesystem::path& file) {
#if !CONNECTOR_EMBEDDED_FRAMEWORK
    // CppMicroServices says "Could not init zip archive" for a file it cannot
    // read, so the host tells that case itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int cause = errno;
        return "cannot be read (" + std::generic_category().message(cause) + ")";
    }
    // Only a file without resources is read whole: CppMicroServices refuses
    // it anyway, this just says why.
    if (!endsWithZipArchive(in) && namesEmbeddedFrameworkLibrary(in)) {
        return "it was built for the embedded plug-in framework (it needs " CONNECTOR_EMBEDDED_FRAMEWORK_LIBRARY
               "), and this process runs CppMicroServices 3";
    }
#else
    (void)file;
#endif
    return std::nullopt;
}

boost::dll::shared_library bindLibraryBeforeStart(const std::filesystem::path& file) {
    boost::dll::shared_library library;
#if !CONNECTOR_EMBEDDED_FRAMEWORK && !defined(_WIN32)
    boost::dll::fs::error_code error;
    library.load(file, boost::dll::load_mode::rtld_now | boost::dll::load_mode::rtld_local, error);
    if (error) {
        // dlerror names the file and, for a symbol no library defines, the symbol.
        const char* const text = dlerror();
        throw std::runtime_error("cannot load its library (" + std::string(text != nullptr ? text : error.message()) +
                                 ")");
    }
#else
    (void)file;
#endif
    return library;
}

}  // namespace platform::detail
