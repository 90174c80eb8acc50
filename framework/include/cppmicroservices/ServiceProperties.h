#ifndef CPPMICROSERVICES_SERVICEPROPERTIES_H
#define CPPMICROSERVICES_SERVICEPROPERTIES_H

#include <cppmicroservices/Any.h>

#include <string>
#include <unordered_map>

namespace cppmicroservices {

// Properties of a registered service, keyed by property name.
using ServiceProperties = std::unordered_map<std::string, Any>;

}

#endif
