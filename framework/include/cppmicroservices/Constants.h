#ifndef CPPMICROSERVICES_CONSTANTS_H
#define CPPMICROSERVICES_CONSTANTS_H

namespace cppmicroservices {
namespace Constants {

// Symbolic name and location of the framework's own bundle.
constexpr const char* SYSTEM_BUNDLE_SYMBOLICNAME = "system_bundle";
constexpr const char* SYSTEM_BUNDLE_LOCATION = "System Bundle";

// Service property: the interface ids a service was registered under
// (std::vector<std::string>), set by the framework.
constexpr const char* OBJECTCLASS = "objectclass";
// Service property: the service's id (long), set by the framework.
constexpr const char* SERVICE_ID = "service.id";
// Service property: the service's ranking (int, default 0). Lookups return
// higher-ranked services first.
constexpr const char* SERVICE_RANKING = "service.ranking";

}
}

#endif
