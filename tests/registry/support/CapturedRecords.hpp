// Captures the diagnostic records of chosen channels through a Boost.Log sink
// of its own, for as long as it exists.
//
// Thread-safe: records may arrive from any thread while another reads them.
#pragma once

#include <boost/log/sinks/sink.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace registry_test {

struct Record {
    std::string channel;
    int severity = 0;
    int depth = 0;
    std::string text;

    friend bool operator==(const Record& a, const Record& b) {
        return a.channel == b.channel && a.severity == b.severity && a.text == b.text;
    }
    friend std::ostream& operator<<(std::ostream& out, const Record& record) {
        return out << record.channel << '/' << record.severity << '@' << record.depth << " \"" << record.text
                   << '"';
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

    // Runs `hook` in the logging thread after each captured record, outside
    // the capture's own lock. Set it before records arrive.
    void setHook(Hook hook);

private:
    class Backend;
    boost::shared_ptr<Backend> backend;
    boost::shared_ptr<boost::log::sinks::sink> sink;
};

}  // namespace registry_test
