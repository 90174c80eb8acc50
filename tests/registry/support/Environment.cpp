/*
 * Changes the variable through the C runtime; an empty value removes it on Windows but leaves it
 * set and empty elsewhere.
 */
#include "Environment.hpp"

#include <cstdlib>

namespace registry_test {

void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

}  // namespace registry_test
