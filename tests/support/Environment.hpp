// Sets or, given nullptr, removes an environment variable of this process.
#pragma once

#include <cstdlib>

namespace test_support {

inline void setEnvironment(const char* name, const char* value) {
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

}  // namespace test_support
