// Sets or, given nullptr, removes an environment variable of this process.
#pragma once

namespace registry_test {

void setEnvironment(const char* name, const char* value);

}  // namespace registry_test
