#include "HazardDomain.hpp"

#include <algorithm>
#include <iterator>

namespace connector::detail {

// On its own cache line, so that readers on different threads never write to
// a shared line.
struct alignas(64) HazardDomain::Slot {
    std::atomic<const void*> announced{nullptr};
    std::atomic<bool> leased{false};
    bool held = false;  // a Reader of the leasing thread is using the slot
    Slot* next = nullptr;
};

namespace {

using Slot = HazardDomain::Slot;

// Every slot ever made. Trivially destructible, so threads that exit during
// static destruction can still give their slot back.
std::atomic<Slot*> allSlots{nullptr};

Slot& leaseSlot() {
    for (Slot* slot = allSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        bool free = false;
        if (!slot->leased.load(std::memory_order_relaxed) &&
            slot->leased.compare_exchange_strong(free, true, std::memory_order_acquire)) {
            return *slot;
        }
    }
    auto* slot = new Slot;
    slot->leased.store(true, std::memory_order_relaxed);
    slot->next = allSlots.load(std::memory_order_relaxed);
    while (!allSlots.compare_exchange_weak(slot->next, slot, std::memory_order_release, std::memory_order_relaxed)) {
    }
    return *slot;
}

bool isAnnounced(const void* object) {
    for (Slot* slot = allSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        if (slot->announced.load(std::memory_order_seq_cst) == object) {
            return true;
        }
    }
    return false;
}

// The calling thread's slot, leased on first use. A plain pointer, so reaching
// it costs one thread-local lookup and no initialisation check.
thread_local Slot* threadSlot = nullptr;

// Gives the thread's slot back when the thread exits.
struct SlotReturn {
    SlotReturn() = default;
    SlotReturn(const SlotReturn&) = delete;
    SlotReturn& operator=(const SlotReturn&) = delete;
    ~SlotReturn() { threadSlot->leased.store(false, std::memory_order_release); }
};

Slot& leaseThreadSlot() {
    threadSlot = &leaseSlot();
    static thread_local const SlotReturn slotReturn;
    return *threadSlot;
}

}  // namespace

HazardDomain::Reader::Reader(HazardDomain& domain) : owner(domain) {
    Slot* const own = threadSlot;
    Slot& candidate = own != nullptr ? *own : leaseThreadSlot();
    if (!candidate.held) {
        candidate.held = true;
        slot = &candidate;
    }
}

HazardDomain::Reader::~Reader() {
    if (slot == nullptr) {
        return;
    }
    slot->announced.store(nullptr, std::memory_order_seq_cst);
    slot->held = false;
    // Pairs with retire's seq_cst count before its scan: either that scan
    // sees the withdrawn announcement, or this load sees the retired object.
    if (owner.retiredCount.load(std::memory_order_seq_cst) != 0) {
        owner.releaseUnannounced();
    }
}

void HazardDomain::Reader::announce(const void* pointer) { slot->announced.store(pointer, std::memory_order_seq_cst); }

void HazardDomain::retire(std::shared_ptr<const void> object) {
    if (!object) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        retired.push_back(std::move(object));
        retiredCount.store(retired.size(), std::memory_order_seq_cst);
    }
    releaseUnannounced();
}

void HazardDomain::releaseUnannounced() {
    std::vector<std::shared_ptr<const void>> released;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto announced = std::stable_partition(
            retired.begin(), retired.end(), [](const std::shared_ptr<const void>& object) { return isAnnounced(object.get()); });
        released.assign(std::make_move_iterator(announced), std::make_move_iterator(retired.end()));
        retired.erase(announced, retired.end());
        retiredCount.store(retired.size(), std::memory_order_seq_cst);
    }
    // `released` drops its objects here, after the lock is gone, so their
    // destructors may call back into whatever retired them.
}

}  // namespace connector::detail
