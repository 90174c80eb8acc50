#include "BundleFramework.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace platform::detail {
namespace {

// The end-of-central-directory record that closes a zip archive without a
// comment, as CppMicroServices' resource compiler writes it.
constexpr std::size_t zipTrailerSize = 22;
constexpr std::array<char, 4> zipTrailerSignature{'P', 'K', '\x05', '\x06'};

[[maybe_unused]] bool endsWithZipArchive(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, zipTrailerSize> trailer{};
    if (!in.seekg(-static_cast<std::streamoff>(zipTrailerSize), std::ios::end) ||
        !in.read(trailer.data(), trailer.size())) {
        return false;
    }
    return std::equal(zipTrailerSignature.begin(), zipTrailerSignature.end(), trailer.begin());
}

[[maybe_unused]] bool namesEmbeddedFrameworkLibrary(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return content.find(CONNECTOR_EMBEDDED_FRAMEWORK_LIBRARY) != std::string::npos;
}

}  // namespace

std::optional<std::string> foreignFrameworkOf(const std::filesystem::path& file) {
#if !CONNECTOR_EMBEDDED_FRAMEWORK
    // Only a file without resources is read whole: CppMicroServices refuses
    // it anyway, this just says why.
    if (!endsWithZipArchive(file) && namesEmbeddedFrameworkLibrary(file)) {
        return "it was built for the embedded plug-in framework (it needs " CONNECTOR_EMBEDDED_FRAMEWORK_LIBRARY
               "), and this process runs CppMicroServices 3";
    }
#else
    (void)file;  // the embedded framework refuses CppMicroServices 3 bundles itself
#endif
    return std::nullopt;
}

}  // namespace platform::detail
