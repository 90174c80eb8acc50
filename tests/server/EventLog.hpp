// Appends one line to the file named by the environment variable PROBE_EVENTS
// (nothing when it is unset). The probe program and the probe connector bundle
// both write there, so a test can read what happened, and in which order, in
// one process. Each line is one O_APPEND write, so lines never mix. A test
// may append lines too, for the probe to wait for.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

// Waits until the file holds the line `event`, for at most 30 s.
inline void waitForEvent(const std::string& event) {
    const char* path = std::getenv("PROBE_EVENTS");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (path != nullptr && std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            if (line == event) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace probe
