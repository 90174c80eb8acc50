// Appends one line to the file named by the environment variable PROBE_EVENTS
// (nothing when it is unset). The probe program and the probe connector bundle
// both write there, so a test can read what happened, and in which order, in
// one process. Each line is one O_APPEND write, so lines never mix.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace probe {

inline void appendEvent(const std::string& event) {
    const char* path = std::getenv("PROBE_EVENTS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int descriptor = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return;
    }
    const std::string line = event + "\n";
    [[maybe_unused]] const ssize_t written = ::write(descriptor, line.data(), line.size());
    ::close(descriptor);
}

}  // namespace probe
