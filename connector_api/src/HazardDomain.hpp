// Hazard pointers: lets readers use an object through a raw pointer, without
// touching its reference count, while writers replace it concurrently.
//
// A reader announces the pointer it is about to use in its thread's slot; a
// writer that replaces the object hands its last reference to `retire`, which
// keeps it until no slot announces it. Whoever sees the object unannounced
// last (the writer, or the reader leaving) releases it, outside every lock.
//
// Thread-safe. Each thread has one slot, leased on its first read and given
// back when the thread exits. Slots are never freed, so a thread that exits
// after the domain is gone still finds its slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace connector::detail {

class HazardDomain {
public:
    HazardDomain() = default;
    HazardDomain(const HazardDomain&) = delete;
    HazardDomain& operator=(const HazardDomain&) = delete;

    // Drops what is still retired. No reader may be inside the domain.
    ~HazardDomain() = default;

    // The calling thread's announcement for the lifetime of the reader.
    class Reader;

    // One thread's announcement; opaque outside the domain's source.
    struct Slot;

    // Keeps `object` until no thread announces it, then drops it; drops it
    // right away when nobody does. Call it without locks that the object's
    // destructor may need.
    void retire(std::shared_ptr<const void> object);

private:
    // Drops the retired objects that no slot announces.
    void releaseUnannounced();

    std::mutex mutex;  // guards `retired`
    std::vector<std::shared_ptr<const void>> retired;
    std::atomic<std::size_t> retiredCount{0};
};

class HazardDomain::Reader {
public:
    // Takes the calling thread's slot, unless a reader further up the stack of
    // this thread holds it: then this reader is not `available`.
    explicit Reader(HazardDomain& domain);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Withdraws the announcement and releases what this reader kept alive.
    ~Reader();

    bool available() const { return slot != nullptr; }

    // Reads `source` and announces what it read, so that the object stays
    // alive until this reader is gone even if `source` changes meanwhile.
    // Requires available(); writers must publish with seq_cst stores.
    template <typename T>
    T* protect(const std::atomic<T*>& source) {
        T* pointer = source.load(std::memory_order_acquire);
        for (;;) {
            announce(pointer);
            T* current = source.load(std::memory_order_seq_cst);
            if (current == pointer) {
                return pointer;
            }
            pointer = current;
        }
    }

private:
    // A seq_cst store, so that a retiring thread's later scan sees it.
    void announce(const void* pointer);

    HazardDomain& owner;
    Slot* slot = nullptr;
};

}  // namespace connector::detail
