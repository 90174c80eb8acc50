// Captures the diagnostic records of chosen channels through a Boost.Log sink
// of its own, for as long as it exists, so tests see exactly what a host's
// sink would receive.
//
// Thread-safe: records may arrive from any thread while another reads them.
#pragma once

#include <boost/log/sinks/sink.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace test_support {

struct Record {
    std::string channel;
    int severity = 0;
    int depth = 0;
    std::string text;

    friend bool operator==(const Record& a, const Record& b) {
        return a.channel == b.channel && a.severity == b.severity && a.depth == b.depth && a.text == b.text;
    }
    friend std::ostream& operator<<(std::ostream& out, const Record& record) {
        return out << record.channel << '/' << record.severity << '@' << record.depth << " \"" << record.text << '"';
    }
};

class CapturedRecords {
public:
    using Hook = std::function<void(const Record&)>;

    explicit CapturedRecords(std::set<std::string> channels);
    CapturedRecords(const CapturedRecords&) = delete;
    CapturedRecords& operator=(const CapturedRecords&) = delete;
    ~CapturedRecords();

    std::vector<Record> all() const;
    std::vector<Record> on(const std::string& channel) const;

    // Runs `hook` in the logging thread before each record is kept, outside
    // the capture's own lock, so it may log or call back into the code under
    // test. A record whose hook throws is not kept, and the exception reaches
    // the logging statement as a failing sink's would. Set it before records
    // arrive.
    void setHook(Hook hook);

    // Makes the sink throw std::runtime_error(message) for records at `severity`.
    void failAt(int severity, const std::string& message);

private:
    class Backend;
    boost::shared_ptr<Backend> backend;
    boost::shared_ptr<boost::log::sinks::sink> sink;
};

// Sets the process's enabled levels for one scope and restores them after.
class ScopedLevels {
public:
    explicit ScopedLevels(int mask);
    ScopedLevels(const ScopedLevels&) = delete;
    ScopedLevels& operator=(const ScopedLevels&) = delete;
    ~ScopedLevels();

private:
    int previous;
};

}  // namespace test_support
